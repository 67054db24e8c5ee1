// Tree semantics through the tree service with the rules out of the way (operator writes), and new
// keys under concurrency.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "TestService.h"
#include "backend/storage/Storage.h"
#include "backend/tree/PushKeys.h"
#include "backend/tree/TreeService.h"

namespace backend::test {
namespace {

using nlohmann::json;

// Runs the tree service in-process over a SQLite file in a temporary directory, mostly through
// operator writes, and compares what a read gives back. The fixture stacks its parts: directory,
// clock, storage, then the service on that storage, with time taken from a clock that moves when a
// test moves it. The tests cover removal of emptied parents, replacement between scalars and
// objects, key order, refused input and new keys drawn by two services sharing one storage. The
// last test drives the key generator by itself, with times passed in by hand.
class TreeTest : public ::testing::Test {
  protected:
    TempDir dir;
    ManualClock clock;
    TreeLimits limits;
    // One test account issues more keys than a player may: quotas are the service's own tests'.
    QuotaSettings quotas{SIZE_MAX, SIZE_MAX, 0, 0};
    // Members are built in declaration order and destroyed in reverse, so `dir` has to stand
    // before the storage and the storage before the tree: the database is closed before its
    // directory is removed.
    std::unique_ptr<storage::Storage> storage =
        storage::openSqliteStorage((dir.path() / "t.sqlite3").string(), 4);
    tree::TreeService tree{*storage, limits, quotas, [this] { return clock.millis.load(); }};

    // An absent path answers nullopt, which a test can tell from any stored value.
    std::optional<json> get(const std::string& p) { return tree.adminRead(p); }
};

TEST_F(TreeTest, DeletingTheLastChildRemovesEmptyParents) {
    tree.adminWrite("a/b/c", 1);
    tree.adminWrite("a/b/d", 2);
    tree.adminWrite("a/e", "x");
    EXPECT_EQ(get("a"), (json{{"b", {{"c", 1}, {"d", 2}}}, {"e", "x"}}));
    // Writing null deletes. "b" still holds "d", so it stays.
    tree.adminWrite("a/b/c", nullptr);
    EXPECT_EQ(get("a/b"), (json{{"d", 2}}));
    // With "d" gone "b" has no child left and must vanish too, while "a" lives on through "e".
    tree.adminWrite("a/b/d", nullptr);
    EXPECT_EQ(get("a"), (json{{"e", "x"}}));
    EXPECT_EQ(get("a/b"), std::nullopt);
    tree.adminWrite("a/e", nullptr);
    EXPECT_EQ(get("a"), std::nullopt);
    // An emptied root reads as absent as well, not as an empty object.
    EXPECT_EQ(get(""), std::nullopt);
    tree.adminWrite("never/there", nullptr);  // deleting nothing is fine
}

TEST_F(TreeTest, ScalarsAndObjectsReplaceEachOther) {
    tree.adminWrite("a", 5);
    tree.adminWrite("a/b", 1);  // the scalar at "a" gives way
    EXPECT_EQ(get("a"), (json{{"b", 1}}));
    tree.adminWrite("a", "flat");  // and the subtree gives way to a scalar
    EXPECT_EQ(get("a"), json("flat"));
    // The old leaf below "a" must be gone, not just hidden by the scalar above it.
    EXPECT_EQ(get("a/b"), std::nullopt);
}

TEST_F(TreeTest, ScalarKindsRoundTrip) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: an integer stored as a
    // floating-point number would come back as 9007199254740992.
    const std::vector<json> values = {
        json("text"), json(""),   json(42),    json(-7),     json(9007199254740993LL),
        json(1.5),    json(true), json(false), json("ünï €")};
    for (std::size_t i = 0; i < values.size(); ++i) {
        tree.adminWrite("v/" + std::to_string(i), values[i]);
        EXPECT_EQ(get("v/" + std::to_string(i)), values[i]) << values[i].dump();
    }
    // JSON has no NaN, and the library would write it out as null, which means deletion here; it
    // has to be refused instead.
    EXPECT_THROW(tree.adminWrite("v/nan", json(std::nan(""))), ServiceError);
}

TEST_F(TreeTest, ChildrenComeInKeyOrderWithTheirOwnPaths) {
    for (const char* k : {"b", "a", "10", "2", "-N", "_z", "Z"})
        tree.adminWrite(std::string("o/") + k + "/v", k);
    std::vector<std::string> keys;
    json node = *get("o");
    for (const auto& [k, v] : node.items()) {
        keys.push_back(k);
        // Each leaf holds the name of its parent key, so a value that ends up under the wrong
        // child shows.
        EXPECT_EQ(v["v"], k);
    }
    // Keys sort by their bytes, not as numbers: "10" comes before "2", and '-' < digits < capitals
    // < '_' < small letters.
    EXPECT_EQ(keys, (std::vector<std::string>{"-N", "10", "2", "Z", "_z", "a", "b"}));
}

TEST_F(TreeTest, RawJsonIsStoredAsASubtree) {
    auto nobody = [](storage::Transaction&) { return UserInfo{}; };
    tree.adminWrite("r", json{{"old", 1}});
    // The new object replaces the whole subtree, so "old" goes, and the null member "skip" stores
    // nothing.
    tree.adminWrite("r", json::parse(R"({"x":{"y":1,"z":"t"},"skip":null,"n":2.25})"));
    EXPECT_EQ(get("r"), (json{{"x", {{"y", 1}, {"z", "t"}}}, {"n", 2.25}}));
    tree.adminWrite("r", json::object());  // an empty object is nothing
    EXPECT_EQ(get("r"), std::nullopt);

    tree.adminWrite("keep", 1);
    struct Bad {
        const char* what;
        std::string text;
    };
    // The last text is over the limit by its two quotes: maxRawJsonBytes characters plus 2.
    for (const Bad& b :
         std::vector<Bad>{{"array", R"({"a":[1,2]})"},
                          {"bad key", R"({"a.b":1})"},
                          {"not JSON", R"({"a":)"},
                          {"too large", "\"" + std::string(limits.maxRawJsonBytes, 'x') + "\""}}) {
        EXPECT_THROW(tree.setRawJson(nobody, "keep", b.text), ServiceError) << b.what;
    }
    EXPECT_EQ(get("keep"), json(1));  // a refused write loses nothing
}

TEST_F(TreeTest, KeyValidation) {
    // Reserved punctuation, control characters, an empty segment inside a path, a key one byte too
    // long and bytes that are not UTF-8. Reads must refuse the same paths as writes.
    const std::vector<std::string> bad = {"a.b",     "a#",   "a$",
                                          "a[",      "a]",   std::string("a\x01", 2),
                                          "a\x7f",   "a//b", std::string(limits.maxKeyBytes + 1, 'k'),
                                          "\xff\xfe"};
    for (const auto& p : bad) {
        EXPECT_THROW(tree.adminWrite(p, 1), ServiceError) << p;
        EXPECT_THROW(tree.adminRead(p), ServiceError) << p;
    }
    // The loop runs to maxDepth inclusive, so the path has maxDepth + 1 segments, one too many;
    // the slash at the end adds none.
    std::string deep;
    for (std::size_t i = 0; i <= limits.maxDepth; ++i)
        deep += "d/";
    EXPECT_THROW(tree.adminWrite(deep, 1), ServiceError);
    EXPECT_THROW(tree.adminWrite("long", std::string(limits.maxStringBytes + 1, 'x')), ServiceError);
    // The accepted side of the same bounds, with a key of exactly maxKeyBytes.
    for (const std::string& p : std::vector<std::string>{"é", "-Nab_9", "with space", "/lead/trail/",
                                                         std::string(limits.maxKeyBytes, 'k')})
        EXPECT_NO_THROW(tree.adminWrite(p, 1)) << p;
    // Slashes at the start and end are dropped, so the value is found under the plain path.
    EXPECT_EQ(get("lead/trail"), json(1));
}

TEST_F(TreeTest, NewKeysAreUniqueAndOrderedUnderConcurrentCalls) {
    auto player = [](storage::Transaction&) { return UserInfo{"uid", "p@x.example", "", true}; };
    constexpr int threads = 8, each = 150;
    // Sized before the threads start; each thread appends to its own vector, so no lock is needed.
    std::vector<std::vector<std::string>> perThread(threads);
    // A second service on the same database stands in for another process.
    tree::TreeService otherProcess{*storage, limits, quotas, [this] { return clock.millis.load(); }};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            auto& service = t % 2 ? otherProcess : tree;
            for (int i = 0; i < each; ++i) {
                perThread[t].push_back(service.newKey(player, "Withdraw"));
                // Each thread moves the clock at i = 0, 50 and 100, 24 steps in all, so 1200 keys
                // share about 25 timestamps and time alone cannot keep them apart.
                if (i % 50 == 0)
                    clock.millis += 1;
            }
        });
    for (auto& th : pool)
        th.join();
    std::set<std::string> all;
    for (const auto& keys : perThread) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].size(), 20u);
            if (i > 0) {
                // Keys must grow within one thread; between threads just their uniqueness is
                // checked.
                EXPECT_LT(keys[i - 1], keys[i]);
            }
            all.insert(keys[i]);
        }
    }
    // The set drops duplicates, so a full count of 8 * 150 = 1200 means no two keys were equal.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * each));

    std::string before = tree.newKey(player, "Withdraw");
    clock.millis += 1;
    EXPECT_LT(before, otherProcess.newKey(player, "Withdraw"));  // time order across processes
}

TEST(PushKeys, CountUpInsideOneMillisecondAndWhenTheClockStepsBack) {
    tree::PushKeyGenerator keys;
    std::string previous = keys.next(1000);
    for (int i = 0; i < 5000; ++i) {
        // The time alternates between 999 and 1000, so it steps back on every other call, yet each
        // key must sort after the one before.
        std::string k = keys.next(i % 2 ? 1000 : 999);
        ASSERT_LT(previous, k);
        previous = k;
    }
    // The first 8 characters carry the time, so a later millisecond must already show in them.
    EXPECT_LT(previous.substr(0, 8), keys.next(2000).substr(0, 8));
}

}  // namespace
}  // namespace backend::test
