// Storage behaviour, written against the Storage interface so the same bodies run for every engine
// (the factory list below grows when another engine arrives).
#include <gtest/gtest.h>

#include <functional>

#include "TestService.h"
#include "backend/storage/Storage.h"

namespace backend::test {
namespace {

struct Engine {
    const char* name;
    std::function<std::unique_ptr<storage::Storage>(const std::filesystem::path& dir)> open;
};

const Engine engines[] = {
    {"sqlite",
     [](const std::filesystem::path& dir) {
         return storage::openSqliteStorage((dir / "s.sqlite3").string(), 3);
     }},
};

class StorageTest : public ::testing::TestWithParam<Engine> {
  protected:
    std::unique_ptr<storage::Storage> open() { return GetParam().open(dir.path()); }
    TempDir dir;
};

storage::UserRow user(const std::string& uid, const std::string& email) {
    return {uid, email, email, "", "hash", false, 1};
}

TEST_P(StorageTest, UsersAreUniqueByFoldedAddress) {
    auto s = open();
    EXPECT_TRUE(s->write([](auto& tx) { return tx.insertUser(user("u1", "a@x.example")); }));
    EXPECT_FALSE(s->write([](auto& tx) { return tx.insertUser(user("u2", "a@x.example")); }));
    auto found = s->read([](auto& tx) { return tx.userByEmail("a@x.example"); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid, "u1");
    EXPECT_FALSE(s->read([](auto& tx) { return tx.userById("u2"); }));
}

TEST_P(StorageTest, SubtreeScansStayInsideTheirPrefix) {
    auto s = open();
    s->write([](auto& tx) {
        for (const char* p : {"a/b", "a/c/d", "a-b", "a0", "ab", "b/a"})
            tx.putLeaf(p, "1");
    });
    auto rows = s->read([](auto& tx) { return tx.leaves("a"); });
    std::vector<std::string> paths;
    for (const auto& r : rows)
        paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a/b", "a/c/d"}));
    s->write([](auto& tx) { tx.deleteLeaves("a"); });
    EXPECT_FALSE(s->read([](auto& tx) { return tx.hasLeaves("a"); }));
    EXPECT_EQ(s->read([](auto& tx) { return tx.leaves(""); }).size(), 4u);
}

TEST_P(StorageTest, ThrowingBodyRollsBackEverything) {
    auto s = open();
    EXPECT_THROW(s->write([](auto& tx) {
        tx.putLeaf("x", "1");
        tx.setSetting("k", "v");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_FALSE(s->read([](auto& tx) { return tx.hasLeaves("x"); }));
    EXPECT_FALSE(s->read([](auto& tx) { return tx.setting("k"); }));
}

TEST_P(StorageTest, KeysAreIssuedOnceAndDataSurvivesReopening) {
    {
        auto s = open();
        EXPECT_TRUE(s->write([](auto& tx) { return tx.reserveKey("Withdraw", "k1"); }));
        EXPECT_FALSE(s->write([](auto& tx) { return tx.reserveKey("Withdraw", "k1"); }));
        EXPECT_TRUE(s->write([](auto& tx) { return tx.reserveKey("Other", "k1"); }));
        s->write([](auto& tx) { tx.setRemoteValue("env", "K", 7); });
    }
    auto s = open();  // reopening runs the migrations again: they must see the schema is current
    EXPECT_FALSE(s->write([](auto& tx) { return tx.reserveKey("Withdraw", "k1"); }));
    EXPECT_EQ(s->read([](auto& tx) { return tx.remoteValues("env"); }),
              (std::map<std::string, std::int64_t>{{"K", 7}}));
}

TEST_P(StorageTest, ConcurrentWritersAllLand) {
    auto s = open();
    constexpr int threads = 6, each = 50;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                s->write(
                    [&](auto& tx) { tx.putLeaf("n/" + std::to_string(t) + "-" + std::to_string(i), "1"); });
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(s->read([](auto& tx) { return tx.leaves("n"); }).size(),
              static_cast<std::size_t>(threads * each));
}

INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, ::testing::ValuesIn(engines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace backend::test
