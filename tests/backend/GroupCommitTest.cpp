// Writes from many threads share transactions and flushes in the SQLite storage; each must still
// behave as if it ran alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestService.h"
#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"
#include "backend/util/WakeBatch.h"

namespace backend::test {
namespace {

enum class Kind { Good, Throws, BreaksConstraint };

TEST(GroupCommit, ConcurrentWritesAreCommittedAndAFailureTakesBackOnlyItself) {
    TempDir dir;
    const std::string file = (dir.path() / "g.sqlite3").string();
    constexpr int threads = 16;
    constexpr int perThread = 60;
    int good = 0;
    {
        auto s = storage::openSqliteStorage(file, 4);
        s->write([](storage::Transaction& tx) { tx.putLeaf("counter", "0"); });
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&s, t] {
                for (int i = 0; i < perThread; ++i) {
                    auto kind = static_cast<Kind>((t + i) % 3);
                    std::string path = fmt::format("t{}/{}", t, i);
                    bool threw = false;
                    try {
                        s->write([&](storage::Transaction& tx) {
                            // Read-modify-write: an update is lost unless each write sees all before it.
                            long n = std::stol(tx.leaves("counter").at(0).valueJson);
                            tx.putLeaf("counter", std::to_string(n + 1));
                            tx.putLeaf(path, "1");
                            if (kind == Kind::Throws)
                                throw ServiceError(ErrorKind::PermissionDenied, "refused");
                            if (kind == Kind::BreaksConstraint)
                                tx.linkIdentity("issuer", path, "no-such-user");  // a foreign key
                        });
                    } catch (const ServiceError&) {
                        threw = true;
                    }
                    EXPECT_EQ(threw, kind != Kind::Good) << path;
                    // Reads use other connections, so they see only committed writes: an
                    // acknowledged write is visible at once, a failed one never.
                    bool visible = s->read([&](storage::Transaction& tx) { return tx.hasLeaves(path); });
                    EXPECT_EQ(visible, kind == Kind::Good) << path;
                }
            });
        }
        for (auto& w : workers)
            w.join();
        for (int t = 0; t < threads; ++t) {
            for (int i = 0; i < perThread; ++i)
                good += static_cast<Kind>((t + i) % 3) == Kind::Good;
        }
    }

    auto reopened = storage::openSqliteStorage(file, 1);
    auto rows = reopened->read([](storage::Transaction& tx) { return tx.leaves(""); });
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(good) + 1);  // the good leaves and the counter
    EXPECT_EQ(reopened->read([](storage::Transaction& tx) { return tx.leaves("counter"); }).at(0).valueJson,
              std::to_string(good));
    for (const auto& row : rows) {
        if (row.path == "counter")
            continue;
        auto slash = row.path.find('/');
        int t = std::stoi(row.path.substr(1, slash - 1));
        int i = std::stoi(row.path.substr(slash + 1));
        EXPECT_EQ(static_cast<Kind>((t + i) % 3), Kind::Good)
            << row.path << " came back after its write failed";
    }
}

// A write handed over in the background may ask the storage again from inside (a whole call runs
// on the writer so): those reads see its own changes, a nested write that throws takes back only its
// own, and nothing is answered before the commit holds it.
TEST(GroupCommit, BackgroundWritesMayNestReadsAndWritesAndAreAnsweredAfterTheirCommit) {
    TempDir dir;
    const std::string file = (dir.path() / "n.sqlite3").string();
    constexpr int writes = 200;
    auto s = storage::openSqliteStorage(file, 2);
    ASSERT_TRUE(s->writesInBackground());
    std::atomic<int> answered{0}, wrong{0};
    for (int i = 0; i < writes; ++i) {
        const std::string path = fmt::format("n/{}", i);
        s->writeInBackground(
            [&s, path, i](storage::Transaction& tx) {
                tx.putLeaf(path, "1");
                if (!s->read([&](storage::Transaction& inner) { return inner.hasLeaves(path); }))
                    throw std::runtime_error("a nested read did not see the write it is part of");
                try {
                    s->write([&](storage::Transaction& inner) {
                        inner.putLeaf(path + "-gone", "1");
                        throw ServiceError(ErrorKind::PermissionDenied, "refused");
                    });
                } catch (const ServiceError&) {
                }
                s->write([&](storage::Transaction& inner) { inner.putLeaf(path + "-kept", "1"); });
                if (i % 10 == 0)
                    throw ServiceError(ErrorKind::PermissionDenied, "the whole write refused");
            },
            [&s, &answered, &wrong, path, i](std::exception_ptr error) {
                // On the storage's own thread: only a look at what is committed, on a reader.
                const bool refused = error != nullptr;
                const bool kept =
                    s->read([&](storage::Transaction& tx) { return tx.hasLeaves(path + "-kept"); });
                const bool gone =
                    s->read([&](storage::Transaction& tx) { return tx.hasLeaves(path + "-gone"); });
                if (refused != (i % 10 == 0) || kept == refused || gone)
                    ++wrong;
                ++answered;
                answered.notify_one();
            });
    }
    for (int seen = answered.load(); seen < writes; seen = answered.load())
        answered.wait(seen);
    EXPECT_EQ(wrong.load(), 0);
    auto rows = s->read([](storage::Transaction& tx) { return tx.leaves("n"); });
    EXPECT_EQ(rows.size(), std::size_t{2 * (writes - writes / 10)});  // each kept write and its "-kept"
}

// Under steady writes with readers alongside, the write-ahead log is copied into the database and
// starts over instead of growing without end; once the writes stop it is truncated.
TEST(GroupCommit, TheLogStaysShortUnderSteadyWritesAndIsTruncatedWhenIdle) {
    TempDir dir;
    const std::string file = (dir.path() / "w.sqlite3").string();
    const std::filesystem::path log = file + "-wal";
    auto s = storage::openSqliteStorage(file, 4);
    constexpr int writers = 8, perWriter = 3000;  // a page each: about 96 MiB through the log
    const std::string value = "\"" + std::string(3000, 'x') + "\"";
    std::atomic<bool> writing{true};
    std::uintmax_t largest = 0;
    std::thread watcher([&] {
        while (writing) {
            std::error_code ec;
            largest = std::max(largest, std::filesystem::file_size(log, ec) * !ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (writing)
                s->read([](storage::Transaction& tx) { return tx.leaves("w0/1"); });
        });
    }
    std::vector<std::thread> writerThreads;
    for (int t = 0; t < writers; ++t) {
        writerThreads.emplace_back([&, t] {
            for (int i = 0; i < perWriter; ++i)
                s->write([&](storage::Transaction& tx) { tx.putLeaf(fmt::format("w{}/{}", t, i), value); });
        });
    }
    for (auto& w : writerThreads)
        w.join();
    writing = false;
    for (auto& r : threads)
        r.join();
    watcher.join();
    // The log is copied from about 8 MiB on and truncated at three times that when readers kept it
    // from starting over; a batch or two may come on top. On a loaded machine a reader held off the
    // processor past the truncation's wait keeps its snapshot, and the log grows by another 8 MiB
    // before the next try: still far below the 96 MiB that went through it.
    EXPECT_LT(largest, std::uintmax_t{48} << 20);
    EXPECT_GT(largest, 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::filesystem::file_size(log) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(std::filesystem::file_size(log), 0u) << "the idle writer did not truncate the log";
    EXPECT_EQ(s->read([](storage::Transaction& tx) { return tx.leaves(""); }).size(),
              std::size_t{writers * perWriter});
}

// The answers of a commit wake each I/O thread once, after all of them were handed over: a wake-up
// asked for inside a WakeBatch waits for its end and is made once per target; outside it is made
// at once.
TEST(GroupCommit, WakeUpsAskedWithinOneBatchAreMadeOncePerTargetAtItsEnd) {
    struct Target {
        int woken = 0;
    };
    auto wake = [](void* t) { ++static_cast<Target*>(t)->woken; };
    Target a, b, alone;
    {
        util::WakeBatch batch;
        for (int i = 0; i < 3; ++i) {
            util::WakeBatch::wake(&a, wake);
            util::WakeBatch::wake(&b, wake);
        }
        EXPECT_EQ(a.woken + b.woken, 0) << "woken before the batch ended";
    }
    EXPECT_EQ(a.woken, 1);
    EXPECT_EQ(b.woken, 1);
    util::WakeBatch::wake(&alone, wake);
    EXPECT_EQ(alone.woken, 1) << "outside a batch the wake-up is made at once";
}

}  // namespace
}  // namespace backend::test
