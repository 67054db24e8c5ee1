// Power loss, not only process death: a writer process runs the SQLite storage over a VFS that
// keeps unsynced writes apart and loses them (or a random part of them) at a simulated power cut,
// round after round on the same database. After each cut the database opens, passes
// PRAGMA integrity_check, and holds every write the writer saw acknowledged.
//
// The suite runs 50 cuts; REWARDS_POWER_LOSSES sets another count (bench/faults/long-runs.sh: 1,000).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "TestService.h"
#include "backend/storage/Storage.h"

extern char** environ;

namespace backend::test {
namespace {

// Runs the writer for one round; the acknowledged writes as "THREAD INDEX" lines, and its status.
std::string runWriter(const std::string& file, int round, std::uint64_t seed, int* status) {
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, out[0]);  // it may itself be descriptor 3
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    std::string program = BACKEND_POWER_LOSS_WRITER, roundText = std::to_string(round),
                seedText = std::to_string(seed), fileText = file;
    char* argv[] = {program.data(), fileText.data(), roundText.data(), seedText.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + program);
    }
    std::string acks;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        acks.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, status, 0);
    return acks;
}

std::string integrityOf(const std::string& file) {
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return verdict;
}

TEST(PowerLoss, EveryAcknowledgedWriteSurvivesAndTheDatabaseStaysWhole) {
    const char* count = std::getenv("REWARDS_POWER_LOSSES");
    const int cuts = count && std::atoi(count) > 0 ? std::atoi(count) : 50;
    constexpr int roundsPerDatabase = 50;  // a fresh file now and then keeps each check short
    TempDir dir;
    std::random_device device;
    const std::uint64_t baseSeed = (std::uint64_t{device()} << 32) | device();
    long acknowledged = 0, lost = 0;
    for (int round = 0; round < cuts; ++round) {
        const std::string file =
            (dir.path() / fmt::format("p{}.sqlite3", round / roundsPerDatabase)).string();
        const std::string prefix = fmt::format("p{}", round);
        const std::uint64_t seed = baseSeed + static_cast<std::uint64_t>(round);
        int status = 0;
        std::istringstream acks(runWriter(file, round, seed, &status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42)
            << "the writer did not end in its power cut, round " << round << " seed " << seed;
        ASSERT_EQ(integrityOf(file), "ok") << "round " << round << " seed " << seed;

        auto storage = storage::openSqliteStorage(file, 1);
        std::map<std::string, std::string> stored;
        for (auto& row : storage->read([&](storage::Transaction& tx) { return tx.leaves(prefix); }))
            stored[row.path] = row.valueJson;
        int thread = 0;
        long index = 0;
        while (acks >> thread >> index) {
            ++acknowledged;
            auto path = fmt::format("{}/{}/{}", prefix, thread, index);
            auto it = stored.find(path);
            if ((it == stored.end() || it->second != std::to_string(index)) && ++lost <= 5)
                ADD_FAILURE() << path << " was acknowledged and is lost, round " << round << " seed " << seed;
        }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_GT(acknowledged, cuts) << "too few writes were acknowledged to prove anything";
    RecordProperty("powerCuts", cuts);
    RecordProperty("acknowledgedWrites", static_cast<int>(acknowledged));
    std::printf("power loss: %d cuts, %ld acknowledged writes, %ld lost\n", cuts, acknowledged, lost);
}

}  // namespace
}  // namespace backend::test
