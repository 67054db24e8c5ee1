// The rules' clock on SQLite: readings never go back, on any thread or across a restart, and a
// start on a wall clock behind a time the database has already seen goes on from that time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestService.h"  // TempDir
#include "backend/storage/Storage.h"
#include "backend/storage/StorageClock.h"
#include "backend/util/Clock.h"

namespace backend::test {
namespace {

TEST(StorageClock, ReadingsNeverGoBackOnAnyThreadNorAcrossARestart) {
    TempDir dir;
    auto storage = storage::openSqliteStorage((dir.path() / "db.sqlite3").string(), 2);
    std::atomic<std::int64_t> latest{0};
    std::atomic<int> backwards{0};
    {
        storage::StorageClock clock(*storage);
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&] {
                std::int64_t last = 0;
                for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
                     std::chrono::steady_clock::now() < until;) {
                    std::int64_t now = clock.now();
                    backwards += now < last;
                    last = now;
                    std::int64_t seen = latest.load();
                    while (now > seen && !latest.compare_exchange_weak(seen, now)) {
                    }
                }
            });
        for (auto& r : readers)
            r.join();
        EXPECT_EQ(backwards, 0);
        EXPECT_NEAR(static_cast<double>(clock.now()), static_cast<double>(util::systemClock()()), 1000.0);
    }
    storage::StorageClock restarted(*storage);
    EXPECT_GE(restarted.now(), latest.load()) << "the clock went back across a restart";
}

TEST(StorageClock, AStartOnAWallClockGoneBackGoesOnFromTheTimeAlreadySeen) {
    TempDir dir;
    auto storage = storage::openSqliteStorage((dir.path() / "db.sqlite3").string(), 2);
    // A process whose wall clock was three days ahead handed out times until then.
    const std::int64_t seen = util::systemClock()() + 3 * 24 * 3600 * 1000LL;
    storage->write([&](storage::Transaction& tx) {
        tx.setSetting(storage::StorageClock::markSetting, std::to_string(seen) + " " + std::to_string(seen + 2000));
    });
    storage::StorageClock clock(*storage);
    EXPECT_GE(clock.now(), seen + 2000);
    EXPECT_LT(clock.now(), seen + 4000);
}

TEST(SteadyTime, AReferenceThatMovesBackMakesTheClockStandStillNotGoBack) {
    util::SteadyTime time(1'000'000);
    const std::int64_t before = time.now();
    EXPECT_GT(time.follow(5'000'000), 0);  // ahead: taken at once
    EXPECT_GE(time.now(), 5'000'000);
    const std::int64_t ahead = time.now();
    EXPECT_LT(time.follow(2'000'000), 0);  // back: readings wait for it
    EXPECT_GE(time.now(), ahead);
    EXPECT_GT(ahead, before);
}

}  // namespace
}  // namespace backend::test
