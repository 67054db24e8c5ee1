// Save-test app: runs the app's real record saves (SaveService over POSIX files) from three threads at
// once, so saves overlap, and prints on descriptor 3 the balance of each save that has ended well.
// The balance only grows, starting above the given floor. It saves until it is killed.
//
//   record_saver DATA_DIR SALT FLOOR
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapters/device/SystemClock.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "app/models/PlayerState.h"
#include "app/services/SaveService.h"
#include "platform/Platform.h"
#include "support/FakeBackend.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryLog.h"
#include "support/RecordPlatform.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATA_DIR SALT FLOOR\n", argv[0]);
        return 2;
    }
    adapters::SystemClock clock;
    adapters::PosixStorage storage;
    adapters::PosixPaths paths(argv[1]);
    testsupport::MemoryLog log;
    testsupport::MemoryDatabase database;
    database.Put("HashValue", std::string(argv[2]));
    testsupport::FakeBackendApp backend(database);
    platform::Install(testsupport::RecordPlatform(clock, storage, paths, log, backend));
    // The session's state: the savers take turns owning it (under `mutex`), as the main thread would.
    app::models::PlayerState player;
    player.account.email = "saver@kill.example";
    player.account.userId = "saver-uid";
    app::services::SaveService saves{player};
    std::mutex mutex;
    std::int32_t next = std::stoi(argv[3]);
    std::vector<std::thread> savers;
    for (int t = 0; t < 3; ++t) {
        savers.emplace_back([&] {
            for (;;) {
                std::int32_t n;
                base::Task<void> save;
                {
                    std::lock_guard lock(mutex);
                    n = ++next;
                    player.wallet.balance = n;
                    player.wallet.adsWatched = n;
                    player.earnedForReferrer = n;
                    save = saves.StartSave();  // the copy is taken while this thread owns the state
                }
                if (save.WaitFor(std::chrono::seconds(30)) != base::TaskStatus::Completed)
                    continue;
                std::string ack = std::to_string(n) + "\n";
                std::lock_guard lock(mutex);
                if (::write(3, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size()))
                    ::_exit(1);
            }
        });
    }
    for (auto& t : savers)
        t.join();
}
