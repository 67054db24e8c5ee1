// Power-loss writer: opens the SQLite storage at DB_FILE over the crash VFS, writes from several
// threads at once (the writes share group commits), and reports each acknowledged write on
// descriptor 3 as "THREAD INDEX". After a random moment it simulates a power cut: the writes not
// synced yet are lost, wholly or in a random part (CrashVfs.h), and the process ends with 42.
//
//   power_loss_writer DB_FILE ROUND SEED
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backend/storage/Storage.h"
#include "support/CrashVfs.h"

namespace {

constexpr int writerThreads = 8;
constexpr int crashExitCode = 42;

void acknowledge(int thread, long index) {
    std::string line = std::to_string(thread) + " " + std::to_string(index) + "\n";
    // One write(2) per line: a line is whole in the pipe or not there at all.
    if (::write(3, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DB_FILE ROUND SEED\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1], round = argv[2];
    const std::uint64_t seed = std::stoull(argv[3]);
    testsupport::crashvfs::install();
    auto storage = backend::storage::openSqliteStorage(file, 4);

    std::mt19937_64 random(seed);
    const auto after = std::chrono::milliseconds(5 + random() % 60);
    const auto loss = static_cast<testsupport::crashvfs::Loss>(random() % 3);
    std::vector<std::thread> writers;
    for (int t = 0; t < writerThreads; ++t) {
        writers.emplace_back([&storage, &round, t] {
            for (long i = 0;; ++i) {
                std::string path = fmt::format("p{}/{}/{}", round, t, i);
                storage->write(
                    [&](backend::storage::Transaction& tx) { tx.putLeaf(path, std::to_string(i)); });
                acknowledge(t, i);
            }
        });
    }
    std::this_thread::sleep_for(after);
    testsupport::crashvfs::crash(loss, random(), crashExitCode);
}
