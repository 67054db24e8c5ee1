// Writes from many threads share transactions and flushes in the SQLite storage; each must still
// behave as if it ran alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestService.h"
#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"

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

}  // namespace
}  // namespace backend::test
