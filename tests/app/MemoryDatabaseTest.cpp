// The in-memory database's own rules, which the record and referral tests lean on.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/MemoryDatabase.h"

namespace {

using namespace std::chrono_literals;
using testsupport::MemoryDatabase;
using testsupport::Outcome;

// Checks how MemoryDatabase keeps its tree of slash-separated paths and how tests can steer its
// calls. Set, SetRawJson, ReadOnce and NewKey return tasks, which Ended waits for, while Put,
// ValueAt and SnapshotAt work on the tree directly. A script, a decider or a hold changes how a
// task ends, and the tests then look at the tree to see whether the write took place.
template <class T>
base::Task<T> Ended(base::Task<T> t) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!t.IsDone() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(t.IsDone());
    return t;
}

TEST(MemoryDatabaseTest, TreeRulesOfSetRawJsonAndReads) {
    MemoryDatabase db;
    ASSERT_TRUE(Ended(db.Set("Codes/ABC123/uid", std::string("u1"))).IsCompleted());
    ASSERT_TRUE(Ended(db.Set("Codes/ABC123/coins", int64_t{40})).IsCompleted());
    ASSERT_TRUE(Ended(db.SetRawJson("Withdraw/k1", R"({"Email":"a@b.c","Amount":10000,"Ok":true,"x":null})"))
                    .IsCompleted());

    // The slashes at both ends are ignored: the snapshot's key is plain "Codes", and the read is
    // counted under that name below.
    const platform::Snapshot codes = Ended(db.ReadOnce("/Codes/")).Result();
    EXPECT_EQ(codes.Key, "Codes");
    ASSERT_EQ(codes.ChildrenCount(), 1u);
    const platform::Snapshot& code = codes.Children[0];
    EXPECT_EQ(code.Path, "Codes/ABC123");
    ASSERT_EQ(code.ChildrenCount(), 2u);
    EXPECT_EQ(code.Children[0].Key, "coins");  // key order
    EXPECT_EQ(code.Children[0].ValueText(), "40");
    EXPECT_EQ(code.Child("uid")->Path, "Codes/ABC123/uid");
    // Four members were written, but "x" is null and so is not stored.
    EXPECT_EQ(db.SnapshotAt("Withdraw/k1").ChildrenCount(), 3u);  // null members are absent
    EXPECT_EQ(db.ValueAt("Withdraw/k1/Amount"), platform::Scalar(int64_t{10000}));

    // Deleting the last child drops the parents it leaves empty, and nothing else.
    ASSERT_TRUE(Ended(db.Set("Codes/ABC123/uid", std::monostate{})).IsCompleted());
    EXPECT_TRUE(db.SnapshotAt("Codes/ABC123").Exists());
    ASSERT_TRUE(Ended(db.Set("Codes/ABC123/coins", std::monostate{})).IsCompleted());
    EXPECT_FALSE(db.SnapshotAt("Codes").Exists());
    EXPECT_TRUE(db.SnapshotAt("Withdraw").Exists());

    // A scalar under a new child becomes a map; a scalar over a map replaces it.
    db.Put("A", std::string("x"));
    db.Put("A/b", int64_t{1});
    EXPECT_FALSE(db.ValueAt("A").has_value());
    db.Put("A", true);
    EXPECT_EQ(db.SnapshotAt("A").ChildrenCount(), 0u);

    EXPECT_TRUE(Ended(db.SetRawJson("B", "{not json")).IsFaulted());
    const std::string k1 = Ended(db.NewKey("Withdraw")).Result();
    const std::string k2 = Ended(db.NewKey("Withdraw")).Result();
    // Keys made later sort later, so key order is also creation order.
    EXPECT_LT(k1, k2);
    // Only ReadOnce counts as a read; the SnapshotAt checks above do not.
    EXPECT_EQ(db.Reads("Codes"), 1);
}

TEST(MemoryDatabaseTest, ScriptsDecidersAndHolds) {
    MemoryDatabase db;
    db.Put("HashValue", std::string("salt"));
    // The last argument ties this script to the path "Other", so reads of "HashValue" pass it by
    // and leave it waiting.
    db.Script("ReadOnce", Outcome::Fault, "denied", "Other");
    db.Script("ReadOnce", Outcome::Cancel);

    auto canceled = Ended(db.ReadOnce("HashValue"));  // the unscoped script is the first that fits
    EXPECT_TRUE(canceled.IsCanceled());
    // The cancel script was used up by one call, so this read succeeds.
    auto fine = Ended(db.ReadOnce("HashValue"));
    EXPECT_EQ(fine.Result().ValueText(), "salt");
    auto denied = Ended(db.ReadOnce("Other"));
    EXPECT_EQ(denied.Error(), "denied");

    db.SetDecider(
        [](const std::string& op, const std::string& path) -> std::optional<MemoryDatabase::Verdict> {
            // rfind with position 0 tests for a prefix, so only paths under "Codes/" are refused.
            if (op == "Set" && path.rfind("Codes/", 0) == 0) {
                return MemoryDatabase::Verdict{Outcome::Fault, "rules"};
            }
            // No verdict lets the call run as usual.
            return std::nullopt;
        });
    EXPECT_TRUE(Ended(db.Set("Codes/X", int64_t{1})).IsFaulted());
    EXPECT_FALSE(db.SnapshotAt("Codes/X").Exists());
    EXPECT_TRUE(Ended(db.Set("Elsewhere", int64_t{1})).IsCompleted());

    db.Hold("Set");
    auto held = db.Set("Later", int64_t{2});
    EXPECT_FALSE(held.IsDone());
    // A held write is not applied early: the tree changes only on Release.
    EXPECT_FALSE(db.SnapshotAt("Later").Exists());
    db.Release("Set");
    EXPECT_TRUE(Ended(held).IsCompleted());
    EXPECT_EQ(db.ValueAt("Later"), platform::Scalar(int64_t{2}));
    // Counts "Codes/X", "Elsewhere" and "Later": a refused call counts too, as does the canceled
    // read below.
    EXPECT_EQ(db.Calls("Set"), 3);
    EXPECT_EQ(db.Reads("HashValue"), 2);
}

}  // namespace
