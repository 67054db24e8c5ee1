// Storage behaviour, written against the Storage interface so the same bodies run for every engine
// (the factory list below grows when another engine arrives).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "TestService.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/SqliteSessionMemory.h"
#include "backend/storage/Storage.h"

namespace backend::test {
namespace {

// Runs the shared storage tests once per engine: the fixture takes an Engine as its parameter and
// asks it for a store in the fixture's own directory, so calling open() again in one test reaches
// the same data. Test bodies pass lambdas to read and write and check what comes back, which keeps
// them free of engine details. The SqliteStorage tests stand apart, since they work on the
// database file, its connections or its schema directly.
struct Engine {
    const char* name;
    std::function<std::unique_ptr<storage::Storage>(const std::filesystem::path& dir)> open;
};

// The name is more than a label: the ledger test chooses its size by it and gtest builds test
// names from it, so it must be unique and hold only letters, digits and underscores.
const Engine engines[] = {
    {"sqlite",
     [](const std::filesystem::path& dir) {
         return storage::openSqliteStorage((dir / "s.sqlite3").string(), 3);
     }},
};

class StorageTest : public ::testing::TestWithParam<Engine> {
  protected:
    std::unique_ptr<storage::Storage> open() { return GetParam().open(dir.path()); }
    // A member, so that it outlives the stores that test bodies hold in local variables.
    TempDir dir;
};

// The same text is given for both address fields, so callers pass an address that folding would
// leave as it is.
storage::UserRow user(const std::string& uid, const std::string& email) {
    return {uid, email, email, "", "hash", false, 1};
}

TEST_P(StorageTest, UsersAreUniqueByFoldedAddress) {
    auto s = open();
    EXPECT_TRUE(s->write([](auto& tx) { return tx.insertUser(user("u1", "a@x.example")); }));
    // A taken address is reported by false, not by an exception, and leaves no row for "u2", as
    // the last check shows.
    EXPECT_FALSE(s->write([](auto& tx) { return tx.insertUser(user("u2", "a@x.example")); }));
    auto found = s->read([](auto& tx) { return tx.userByEmail("a@x.example"); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid, "u1");
    EXPECT_FALSE(s->read([](auto& tx) { return tx.userById("u2"); }));
}

TEST_P(StorageTest, SubtreeScansStayInsideTheirPrefix) {
    auto s = open();
    s->write([](auto& tx) {
        // The neighbours are chosen by byte order: "-" sorts just before "/" apart from one
        // character and "0" directly after it, so "a-b" and "a0" lie on either side of the range
        // "a/...". A scan with a wrong bound, or one that only looks for a leading "a", would pick
        // up one of them or "ab".
        for (const char* p : {"a/b", "a/c/d", "a-b", "a0", "ab", "b/a"})
            tx.putLeaf(p, "1");
    });
    auto rows = s->read([](auto& tx) { return tx.leaves("a"); });
    std::vector<std::string> paths;
    for (const auto& r : rows)
        paths.push_back(r.path);
    // The order counts too: leaves come back sorted by path.
    EXPECT_EQ(paths, (std::vector<std::string>{"a/b", "a/c/d"}));
    s->write([](auto& tx) { tx.deleteLeaves("a"); });
    EXPECT_FALSE(s->read([](auto& tx) { return tx.hasLeaves("a"); }));
    // An empty path means the whole tree. Of the six leaves two were deleted, which leaves "a-b",
    // "a0", "ab" and "b/a".
    EXPECT_EQ(s->read([](auto& tx) { return tx.leaves(""); }).size(), 4u);
}

// What each author keeps in the tree, counted from a model of the leaves and keys.
class UsageModel {
  public:
    // An overwrite replaces the author along with the value: the leaf counts for whoever wrote it
    // last, and no longer for the one before.
    void put(const std::string& path, const std::string& value, const std::string& author) {
        _leaves[path] = {value, author};
    }
    void erase(const std::string& path) { _leaves.erase(path); }
    // Removes the leaf at the path itself and those below it. The added slash keeps "p/ab" when
    // "p/a" goes. Paths with one prefix lie next to each other in the sorted map, so the loop can
    // stop at the first that does not match.
    void eraseBelow(const std::string& path) {
        _leaves.erase(path);
        for (auto it = _leaves.lower_bound(path + "/");
             it != _leaves.end() && it->first.rfind(path + "/", 0) == 0;)
            it = _leaves.erase(it);
    }
    // Call this only for a key that was newly issued; the model does not know the keys and would
    // count a repeated one twice.
    void issue(const std::string& uid) { ++_keys[uid]; }
    // The leaves of an erased account stay in the tree without an author, so they count for
    // nobody, while its count of keys is dropped.
    void forget(const std::string& uid) {
        for (auto& [path, leaf] : _leaves) {
            if (leaf.second == uid)
                leaf.second.clear();
        }
        _keys.erase(uid);
    }
    storage::TreeUsage of(const std::string& uid) const {
        storage::TreeUsage u;
        for (const auto& [path, leaf] : _leaves) {
            if (leaf.second != uid)
                continue;
            // A leaf costs its path and its value in bytes. In UTF-8 the first leaf of author "a"
            // takes 5 for "p/a/x" and 4 for the quoted "ü", 9 in all; with "p/a/y" and "12" at 7,
            // the author starts out at 16.
            u.bytes += static_cast<std::int64_t>(path.size() + leaf.first.size());
            ++u.leaves;
        }
        auto keys = _keys.find(uid);
        u.issuedKeys = keys == _keys.end() ? 0 : keys->second;
        return u;
    }

  private:
    std::map<std::string, std::pair<std::string, std::string>> _leaves;  // path -> value, author
    std::map<std::string, std::int64_t> _keys;
};

// Compares all three authors after each step, also those the step did not touch, so a count booked
// to the wrong author shows up on both sides.
void expectUsage(storage::Storage& s, const UsageModel& model, const char* step) {
    for (const char* uid : {"a", "b", "c"}) {
        SCOPED_TRACE(std::string(step) + ", author " + uid);
        auto stored = s.read([&](auto& tx) { return tx.treeUsage(uid); });
        auto expected = model.of(uid);
        EXPECT_EQ(stored.bytes, expected.bytes);
        EXPECT_EQ(stored.leaves, expected.leaves);
        EXPECT_EQ(stored.issuedKeys, expected.issuedKeys);
    }
}

// The quota counts follow every way a leaf or key comes, changes hands or goes.
TEST_P(StorageTest, TreeUsageFollowsEveryChangeOfLeavesAndKeys) {
    auto s = open();
    UsageModel model;
    s->write([](auto& tx) {
        tx.putLeaf("p/a/x", "\"ü\"", "a");  // bytes, not characters
        tx.putLeaf("p/a/y", "12", "a");
        tx.putLeaf("p/b/x", "true", "b");
        tx.putLeaf("shared", "1");  // nobody's
        tx.reserveKey("p/a", "k1", "a");
        tx.reserveKey("p/a", "k2", "a");
        tx.reserveKey("p/c", "k1", "c");
    });
    model.put("p/a/x", "\"ü\"", "a");
    model.put("p/a/y", "12", "a");
    model.put("p/b/x", "true", "b");
    model.put("shared", "1", "");
    model.issue("a");
    model.issue("a");
    model.issue("c");
    expectUsage(*s, model, "first writes");

    // Afterwards "a" has 5 + 6 = 11 bytes in one leaf, "b" has 12 + 6 = 18 in two, and "c" has 6 +
    // 1 = 7 in one. The leaf that changes hands must be taken from "a" at its old size and given
    // to "b" at its new one.
    s->write([](auto& tx) {
        tx.putLeaf("p/a/y", "123456", "a");                      // grows in place
        tx.putLeaf("p/a/x", "0", "b");                           // changes hands
        tx.putLeaf("shared", "2", "c");                          // nobody's becomes c's
        EXPECT_FALSE(tx.reserveKey("p/a", "k1", "b"));           // issued before: counted once
        EXPECT_TRUE(tx.rewriteLeaf("p/b/x", "\"grown\"", "b"));  // its author's: the value only
        EXPECT_FALSE(tx.rewriteLeaf("p/a/y", "1", "b"));         // another author's: unchanged
        EXPECT_FALSE(tx.rewriteLeaf("p/none", "1", "b"));        // not there: nothing made
    });
    // The three calls that returned false have no counterpart here, because they must not move any
    // count.
    model.put("p/b/x", "\"grown\"", "b");
    model.put("p/a/y", "123456", "a");
    model.put("p/a/x", "0", "b");
    model.put("shared", "2", "c");
    expectUsage(*s, model, "overwrites");

    // The body deletes leaves of several authors before it throws. The model is left alone, so
    // counts that were not rolled back together with their rows would differ.
    EXPECT_THROW(s->write([](auto& tx) {
        tx.putLeaf("p/c/z", "1", "c");
        tx.deleteLeaves("p");
        throw std::runtime_error("rolled back");
    }),
                 std::runtime_error);
    expectUsage(*s, model, "a rolled-back write");

    s->write([](auto& tx) {
        tx.deleteLeaf("shared");
        // This subtree holds a leaf of "b" as well as one of "a", so a bulk delete has to subtract
        // from each leaf's own author. The keys issued below "p/a" are still counted: deleting
        // leaves does not take them back.
        tx.deleteLeaves("p/a");
        tx.putLeaf("p/b/y", "\"b\"", "b");
    });
    model.erase("shared");
    model.eraseBelow("p/a");
    model.put("p/b/y", "\"b\"", "b");
    expectUsage(*s, model, "deletes");

    // Its only leaf, "shared", was deleted in the step before, so what goes here is the one key
    // "c" still has.
    s->write([](auto& tx) { tx.records().eraseAccount("c"); });
    model.forget("c");
    expectUsage(*s, model, "an erased account");
}

TEST_P(StorageTest, ThrowingBodyRollsBackEverything) {
    auto s = open();
    // One body writes a leaf and a setting, so the rollback has to cover the whole transaction and
    // not one kind of data. The exception still reaches the caller with its own type.
    EXPECT_THROW(s->write([](auto& tx) {
        tx.putLeaf("x", "1");
        tx.setSetting("k", "v");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_FALSE(s->read([](auto& tx) { return tx.hasLeaves("x"); }));
    EXPECT_FALSE(s->read([](auto& tx) { return tx.setting("k"); }));
}

TEST_P(StorageTest, AReadOnlyScopeRefusesWritesOnItsOwnThreadOnly) {
    auto s = open();
    {
        storage::ReadOnlyScope outer;
        { storage::ReadOnlyScope inner; }
        EXPECT_THROW(s->write([](auto& tx) { tx.setSetting("k", "inside"); }), std::logic_error);
        EXPECT_FALSE(s->read([](auto& tx) { return tx.setting("k"); }));
        // The write runs while this thread's scope is still open. If the refusal held for the
        // whole process, the exception would leave the thread's function and end the program.
        std::thread other([&] { s->write([](auto& tx) { tx.setSetting("k", "other thread"); }); });
        other.join();
        EXPECT_EQ(s->read([](auto& tx) { return tx.setting("k"); }), "other thread");
    }
    s->write([](auto& tx) { tx.setSetting("k", "after"); });
    EXPECT_EQ(s->read([](auto& tx) { return tx.setting("k"); }), "after");
}

TEST_P(StorageTest, KeysAreIssuedOnceAndDataSurvivesReopening) {
    {
        // The inner block destroys this store before the file is opened again, so what is read
        // later comes from disk.
        auto s = open();
        EXPECT_TRUE(s->write([](auto& tx) { return tx.reserveKey("Withdraw", "k1"); }));
        EXPECT_FALSE(s->write([](auto& tx) { return tx.reserveKey("Withdraw", "k1"); }));
        // A key is unique only below its path, so "k1" can be issued once for each of the two.
        EXPECT_TRUE(s->write([](auto& tx) { return tx.reserveKey("Other", "k1"); }));
        s->write([](auto& tx) { tx.setRemoteValue("env", "K", 7); });
    }
    auto s = open();  // reopening runs the migrations again: they must see the schema is current
    // Issued keys have to be stored: otherwise a key handed out before a restart could be handed
    // out again after it.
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
            // Each leaf has a path of its own, so the 6 threads must leave 6 * 50 = 300 leaves,
            // and a lost write shows as a smaller number. Writers have to wait for each other: an
            // exception that left a thread would end the program.
            for (int i = 0; i < each; ++i)
                s->write(
                    [&](auto& tx) { tx.putLeaf("n/" + std::to_string(t) + "-" + std::to_string(i), "1"); });
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(s->read([](auto& tx) { return tx.leaves("n"); }).size(),
              static_cast<std::size_t>(threads * each));
}

// The balance moves only with ledger entries, never below 0, and every entry starts where the
// previous one left off; wallet writes leave the balance alone.
TEST_P(StorageTest, TheLedgerAloneMovesTheBalance) {
    auto s = open();
    auto entry = [](std::int64_t amount) {
        storage::LedgerEntry e;
        e.uid = "u1";
        e.atMillis = 5;
        e.kind = "k";
        e.amount = amount;
        e.reference = "r";
        return e;
    };
    EXPECT_EQ(s->write([&](auto& tx) { return tx.appendEntry(entry(70)); }).balanceAfter, 70);
    EXPECT_EQ(s->write([&](auto& tx) { return tx.appendEntry(entry(-20)); }).balanceAfter, 50);
    // 50 - 51 would be -1, the smallest step below zero. The refused entry must leave no trace,
    // which the count of two entries confirms further down.
    EXPECT_ANY_THROW(s->write([&](auto& tx) { tx.appendEntry(entry(-51)); }));
    s->write([](auto& tx) {
        // Reads the wallet, changes it and puts it back whole, as a caller would who holds an
        // outdated balance.
        auto w = tx.wallet("u1");
        w.balance = 1'000'000;  // ignored: only entries move it
        w.adsWatched = 4;
        w.flagged = true;
        tx.putWallet(w);
    });
    auto w = s->read([](auto& tx) { return tx.wallet("u1"); });
    EXPECT_EQ(w.balance, 50);
    EXPECT_EQ(w.adsWatched, 4);
    EXPECT_TRUE(w.flagged);
    auto entries = s->read([](auto& tx) { return tx.entries("u1"); });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].balanceAfter, 50);
    // Ids grow in the order of appending; the paging by id relies on that.
    EXPECT_LT(entries[0].id, entries[1].id);
    // A player without a wallet reads as an empty one, not as an error.
    EXPECT_EQ(s->read([](auto& tx) { return tx.wallet("nobody"); }).balance, 0);
}

TEST_P(StorageTest, GrantsAreUsedOnceAndOperationsRemembered) {
    auto s = open();
    s->write([](auto& tx) {
        tx.insertGrant({"g1", "u1", "ad-token", 1, 2, 0, 0, "ad"});
        tx.putOperation("u1", "op", "spinWheel", "{\"reward\":3}", 9);
    });
    EXPECT_TRUE(s->write([](auto& tx) { return tx.useGrant("g1", 10); }));
    // The second use is refused and must not touch the first: the time stays 10, not 11.
    EXPECT_FALSE(s->write([](auto& tx) { return tx.useGrant("g1", 11); }));
    EXPECT_EQ(s->read([](auto& tx) { return tx.grant("g1"); })->usedMillis, 10);
    EXPECT_FALSE(s->read([](auto& tx) { return tx.grant("g2"); }));
    auto op = s->read([](auto& tx) { return tx.operation("u1", "op"); });
    ASSERT_TRUE(op);
    EXPECT_EQ(op->first, "spinWheel");
    // Operation ids belong to a player, so "u2" does not see what "u1" did under the same id.
    EXPECT_FALSE(s->read([](auto& tx) { return tx.operation("u2", "op"); }));
    // A remembered operation cannot be replaced. The second insert throws, which also undoes
    // whatever else its transaction did.
    EXPECT_ANY_THROW(s->write([](auto& tx) { tx.putOperation("u1", "op", "x", "{}", 1); }));
}

// Keyset pages over a ledger of 100,000 entries (with another player's entries in between) give
// each entry once, newest first; an erased account's entries go, while the other player's stay.
// PostgreSQL fills its ledger one round trip per entry, so it pages over 5,000.
TEST_P(StorageTest, LedgerPagesCoverEveryEntryOnceAndOnlyErasureRemovesEntries) {
    auto s = open();
    const int total = std::string(GetParam().name) == "sqlite" ? 100'000 : 5'000;
    s->write([&](storage::Transaction& tx) {
        storage::LedgerEntry mine, theirs;
        mine.uid = "u1";
        theirs.uid = "other";
        for (auto* e : {&mine, &theirs}) {
            e->kind = "k";
            e->amount = 1;
            e->reference = "r";
        }
        for (int i = 0; i < total; ++i)
            tx.appendEntry(i % 10 == 3 ? theirs : mine);
    });
    // Every tenth entry is the other player's, so of 100,000 this one has 90,000. Each adds 1, so
    // going from newest to oldest the balances must read 90,000, 89,999 and so on; a skipped or
    // repeated entry breaks the countdown. A "before" of 0 asks for the newest page.
    std::int64_t before = 0, previous = INT64_MAX, seen = 0, balance = total - total / 10;
    for (;;) {
        auto page =
            s->read([&](storage::Transaction& tx) { return tx.records().entriesBefore("u1", before, 500); });
        // The total is a multiple of the page size, so the last full page does not end the loop:
        // 180 pages of 500 are followed by an empty one.
        if (page.empty())
            break;
        for (const auto& e : page) {
            EXPECT_LT(e.id, previous);
            EXPECT_EQ(e.balanceAfter, balance--);
            previous = e.id;
            ++seen;
        }
        // The next page begins strictly below the oldest id seen. Unlike an offset, this does not
        // depend on how many entries lie in between.
        before = page.back().id;
    }
    EXPECT_EQ(seen, total - total / 10);
    // The erasure first runs in a write that throws, then for good, so it also has to work after
    // one that was rolled back.
    EXPECT_ANY_THROW(s->write([](storage::Transaction& tx) {
        tx.records().eraseAccount("u1");
        throw std::runtime_error("undo");
    }));
    s->write([](storage::Transaction& tx) { tx.records().eraseAccount("u1"); });
    EXPECT_TRUE(s->read([](storage::Transaction& tx) { return tx.entries("u1"); }).empty());
    EXPECT_EQ(s->read([](storage::Transaction& tx) { return tx.entries("other"); }).size(),
              static_cast<std::size_t>(total / 10));
    EXPECT_EQ(s->read([](storage::Transaction& tx) { return tx.wallet("other"); }).balance, total / 10);
}

// Leaves behind a closed database: the store is local and gone on return, so the caller can then
// change the file with SQLite directly. "p/n" has no author and must count for nobody; "b" has
// keys but no leaf.
void openSqliteStorageWithLeaves(const std::string& file) {
    auto s = storage::openSqliteStorage(file, 1);
    s->write([](auto& tx) {
        tx.putLeaf("p/a/x", "1", "a");
        tx.putLeaf("p/a/y", "abc", "a");
        tx.putLeaf("p/n", "1");
        tx.reserveKey("p/a", "k1", "a");
        tx.reserveKey("p/b", "k1", "b");
        tx.reserveKey("p/b", "k2", "b");
    });
}

// The server runs reads on its I/O threads, where waiting for another reader's connection would
// stall every connection of that thread: a reader beyond the configured connections gets one more.
// The outer read waits (bounded) for the inner one, which a pool of one would make wait for it.
TEST(SqliteStorage, AReaderNeverWaitsForAnotherReadersConnection) {
    TempDir dir;
    auto s = storage::openSqliteStorage((dir.path() / "s.sqlite3").string(), 1);
    s->write([](auto& tx) { tx.insertUser(user("u1", "a@x.example")); });
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, innerDone = false, innerSeenInside = false;
    std::thread outer([&] {
        s->read([&](auto& tx) {
            EXPECT_TRUE(tx.userById("u1"));
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // Keeps the outer reader inside its read, and so on its connection, until the inner
            // one is done. Waiting releases the mutex, which the main thread needs to report that.
            // If the inner read had to wait for this connection, the 5 seconds would run out and
            // the result be false: the test fails instead of hanging.
            innerSeenInside = changed.wait_for(lock, std::chrono::seconds(5), [&] { return innerDone; });
        });
    });
    {
        std::unique_lock lock(mutex);
        // Without this wait the inner read might run before the outer one has begun, and the test
        // would pass without any overlap.
        changed.wait(lock, [&] { return inside; });
    }
    EXPECT_TRUE(s->read([](auto& tx) { return tx.userById("u1"); }));
    {
        std::lock_guard lock(mutex);
        innerDone = true;
    }
    changed.notify_all();
    outer.join();
    // Written by the other thread, but read only after the join, so it needs no lock here.
    EXPECT_TRUE(innerSeenInside);
}

// A call handed to the writer that fails whole (as a callable function's does): its writes share
// its fate. One that fails fails the call with its error and leaves nothing of the call; a call that
// catches the failure and goes on is refused whole all the same, since the failed write's own
// changes cannot be told apart from the rest. (Without failsWhole, a caught failure undoes only its
// own write: GroupCommitTest.)
TEST(SqliteStorage, ACallHandedWholeToTheWriterKeepsAllOrNothingOfItsWrites) {
    TempDir dir;
    auto s = storage::openSqliteStorage((dir.path() / "s.sqlite3").string(), 1);
    auto handOver = [&](std::function<void(storage::Transaction&)> body) {
        std::promise<std::exception_ptr> answered;
        // Moved on, not copied: the writer's thread keeps no share of the error, which this thread
        // reads and then lets go of.
        s->writeInBackground(std::move(body),
                             [&](std::exception_ptr e) { answered.set_value(std::move(e)); });
        return answered.get_future().get();
    };
    auto failingWrite = [&] {
        s->write([](auto& tx) {
            tx.putLeaf("half", "1");
            throw ServiceError(ErrorKind::InvalidArgument, "refused");
        });
    };
    const struct {
        const char* name;
        bool goesOn;
        ErrorKind expected;
    } cases[] = {{"the failure passed on", false, ErrorKind::InvalidArgument},
                 {"the failure caught", true, ErrorKind::Internal}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = handOver([&](storage::Transaction& tx) {
            tx.failsWhole();
            tx.putLeaf("before", "1");
            s->write([](auto& inner) { inner.putLeaf("nested", "1"); });
            if (!c.goesOn) {
                failingWrite();
                return;
            }
            try {
                failingWrite();
            } catch (const ServiceError&) {
            }
            tx.putLeaf("after", "1");
        });
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.kind(), c.expected) << e.what();
        }
        s->read([](auto& tx) {
            for (const char* path : {"before", "nested", "half", "after"})
                EXPECT_FALSE(tx.hasLeaves(path)) << path;
        });
    }
    // A call whose writes all succeed keeps every one of them.
    EXPECT_FALSE(handOver([&](storage::Transaction& tx) {
        tx.failsWhole();
        tx.putLeaf("before", "1");
        s->write([](auto& inner) { inner.putLeaf("nested", "1"); });
    }));
    s->read([](auto& tx) {
        EXPECT_TRUE(tx.hasLeaves("before"));
        EXPECT_TRUE(tx.hasLeaves("nested"));
    });
}

// The writer remembers the sessions its writes look up; every change of one, or of its account, is
// seen by the next write: made by a write, rolled back with one, or made by another process.
TEST(SqliteStorage, WritesSeeEveryChangeOfASessionTheyLookedUpBefore) {
    TempDir dir;
    const std::string file = (dir.path() / "s.sqlite3").string();
    auto s = storage::openSqliteStorage(file, 1);
    // The lookup goes through write on purpose: it is the writer that remembers sessions, and a
    // read would not put that to the test.
    auto lookUp = [&](const std::string& hash) {
        return s->write([&](auto& tx) { return tx.sessionUser(hash); });
    };
    auto signIn = [&](const std::string& hash) {
        s->write([&](auto& tx) { tx.insertSession(hash, "u1", INT64_MAX); });
        // The first lookup has to find the new row even though the same hash was looked up and
        // missing a moment ago; the second can then be answered from memory.
        ASSERT_TRUE(lookUp(hash));
        ASSERT_TRUE(lookUp(hash));  // now remembered
    };
    s->write([](auto& tx) { tx.insertUser(user("u1", "a@x.example")); });

    struct Case {
        const char* change;
        std::function<void(storage::Transaction&)> apply;
    };
    // Three ways for a session row to go, by its hash, by its account and by its expiry. Each has
    // to make the writer forget what it remembers.
    const Case ends[] = {
        {"signed out", [](auto& tx) { tx.deleteSession("h"); }},
        {"signed out everywhere", [](auto& tx) { tx.deleteSessionsOf("u1", ""); }},
        {"expired and swept", [](auto& tx) { tx.deleteExpiredSessions(INT64_MAX); }},
    };
    for (const Case& c : ends) {
        SCOPED_TRACE(c.change);
        signIn("h");
        s->write(c.apply);
        EXPECT_FALSE(lookUp("h"));
    }

    signIn("h");
    // This changes the account and not the session row, yet the remembered answer holds the user's
    // data as well and would be out of date.
    s->write([](auto& tx) { tx.setEmailVerified("u1", true); });
    auto verified = lookUp("h");
    ASSERT_TRUE(verified);
    EXPECT_TRUE(verified->second.emailVerified);

    // Seen inside a write that is then rolled back: the session never existed.
    EXPECT_THROW(s->write([](auto& tx) {
        tx.insertSession("gone", "u1", INT64_MAX);
        // Looking the session up inside the write lets the writer remember a row that the rollback
        // then takes away.
        EXPECT_TRUE(tx.sessionUser("gone"));
        throw std::runtime_error("rolled back");
    }),
                 std::runtime_error);
    EXPECT_FALSE(lookUp("gone"));

    // Another process ends it (an operator's command on the same file).
    ASSERT_TRUE(lookUp("h"));
    ASSERT_TRUE(lookUp("h"));
    {
        // A connection of its own stands in for the other process. The delete passes by the
        // storage object, so the writer can learn of it only from the database.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "DELETE FROM sessions WHERE token_hash = 'h'", nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    EXPECT_FALSE(lookUp("h"));
}

// With many players signed in, a change forgets only the sessions it touches: another account's
// sign-in or sign-out leaves the rest remembered, and when the memory is full the sessions looked up
// lately stay.
TEST(SqliteSessionMemory, AChangeForgetsOnlyWhatItTouchesAndTheFullMemoryKeepsWhatIsInUse) {
    TempDir dir;
    const std::string file = (dir.path() / "m.sqlite3").string();
    storage::SqliteConnection db(file);
    db.exec(
        "CREATE TABLE users(uid TEXT PRIMARY KEY, name TEXT); "
        "CREATE TABLE sessions(token_hash TEXT PRIMARY KEY, uid TEXT); "
        "INSERT INTO users(rowid, uid, name) VALUES(1, 'u1', ''), (2, 'u2', ''); "
        "INSERT INTO sessions(rowid, token_hash, uid) VALUES(1, 'h1', 'u1'), (2, 'h1b', 'u1'), "
        "(3, 'h2', 'u2'), (4, 'x-a', 'u2'), (5, 'x-b', 'u2');");
    storage::SqliteSessionMemory memory(db, 3);
    const std::map<std::string, std::pair<std::int64_t, std::int64_t>> rowids = {
        {"h1", {1, 1}}, {"h1b", {2, 1}}, {"h2", {3, 2}}, {"x-a", {4, 2}}, {"x-b", {5, 2}}};
    auto known = [&](const std::string& hash) { return memory.find(hash).has_value(); };
    // As the storage does: looked for first, then read from the tables and remembered.
    auto remember = [&](const std::string& hash) {
        memory.find(hash);
        const auto [session, account] = rowids.at(hash);
        const std::string uid = account == 1 ? "u1" : "u2";
        memory.remember(hash, {{uid, INT64_MAX}, user(uid, uid + "@x.example")}, session, account);
    };
    auto inTransaction = [&](const std::function<void()>& body) {
        db.exec("BEGIN IMMEDIATE");  // as the writer begins
        body();
        db.exec("COMMIT");
    };
    inTransaction([&] {
        remember("h1");
        remember("h1b");
        remember("h2");
    });
    inTransaction([&] {
        EXPECT_TRUE(known("h1") && known("h1b") && known("h2"));
        db.exec("INSERT INTO sessions(rowid, token_hash, uid) VALUES(6, 'h3', 'u2')");  // another sign-in
        EXPECT_TRUE(known("h1") && known("h1b") && known("h2"));
        db.exec("DELETE FROM sessions WHERE token_hash = 'h1b'");  // a sign-out
        EXPECT_FALSE(known("h1b"));
        EXPECT_TRUE(known("h1") && known("h2"));
        db.exec("UPDATE users SET name = 'new' WHERE uid = 'u2'");  // the account changed
        EXPECT_FALSE(known("h2"));
        EXPECT_TRUE(known("h1"));
        remember("h2");  // read in the transaction that changed its account: not kept
        EXPECT_FALSE(known("h2"));
    });
    inTransaction([&] {
        remember("h2");
        EXPECT_TRUE(known("h2"));
    });
    // Full at 3: h1 and h2 were looked up since they came, so the one that goes is x-a.
    inTransaction([&] {
        remember("x-a");
        EXPECT_EQ(memory.size(), 3u);
        remember("x-b");
        EXPECT_EQ(memory.size(), 3u);
        EXPECT_FALSE(known("x-a"));
        EXPECT_TRUE(known("h1") && known("h2") && known("x-b"));
    });
    // Another connection's commit: nothing remembered is trusted any more.
    {
        storage::SqliteConnection other(file);
        other.exec("UPDATE users SET name = 'elsewhere' WHERE uid = 'u1'");
    }
    inTransaction([&] { EXPECT_FALSE(known("h1") || known("h2") || known("x-b")); });
}

// A database from before the counts: they are made from its leaves and keys when it is opened.
TEST(SqliteStorage, TreeUsageIsCountedFromTheLeavesOfAnOlderDatabase) {
    TempDir dir;
    const std::string file = (dir.path() / "s.sqlite3").string();
    openSqliteStorageWithLeaves(file);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const char* older =
            "DROP TRIGGER tree_usage_leaf_added; DROP TRIGGER tree_usage_leaf_removed;"
            "DROP TRIGGER tree_usage_leaf_rewritten; DROP TRIGGER tree_usage_leaf_changed_hands;"
            "DROP TRIGGER tree_usage_key_added;"
            "DROP TRIGGER tree_usage_key_removed; DROP TRIGGER tree_usage_key_changed;"
            "DROP TABLE tree_usage;"
            "DROP TABLE account_origins; DROP TABLE destination_uses; DROP TABLE referrals;"
            "DROP TRIGGER referral_made; DROP TRIGGER referral_made_with_wallet;"
            "DROP TRIGGER referral_gone_with_wallet; DROP INDEX tree_owners_by_uid;"
            "DROP INDEX linked_identities_by_uid; DROP INDEX payout_events_by_state;"
            "DROP TABLE operators; DROP TABLE operator_sessions; DROP TABLE audit_log; DROP INDEX "
            "cashout_by_time;"
            "DROP INDEX operations_by_time; DROP INDEX draw_seeds_unused;"
            "PRAGMA user_version = 9;";
        EXPECT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    auto s = storage::openSqliteStorage(file, 1);
    auto a = s->read([](auto& tx) { return tx.treeUsage("a"); });
    EXPECT_EQ(a.bytes, 5 + 1 + 5 + 3);
    EXPECT_EQ(a.leaves, 2);
    EXPECT_EQ(a.issuedKeys, 1);
    auto b = s->read([](auto& tx) { return tx.treeUsage("b"); });
    EXPECT_EQ(b.bytes, 0);
    EXPECT_EQ(b.issuedKeys, 2);
    s->write([](auto& tx) { tx.deleteLeaf("p/a/x"); });  // and counted on from there
    EXPECT_EQ(s->read([](auto& tx) { return tx.treeUsage("a"); }).leaves, 1);
}

// Referrals made before joins were kept take their date from the friend's bonus entry and their
// coins from its hand-over entries.
TEST(SqliteStorage, FriendsOfAnOlderDatabaseAreDatedAndCountedFromTheBooks) {
    TempDir dir;
    const std::string file = (dir.path() / "s.sqlite3").string();
    {
        auto s = storage::openSqliteStorage(file, 1);
        s->write([](auto& tx) {
            auto w = tx.wallet("ann");
            w.referrerUid = "ref";
            tx.putWallet(w);
            auto entry = [](std::int64_t at, const char* kind, std::int64_t amount, const char* reference) {
                storage::LedgerEntry e;
                e.uid = "ann";
                e.atMillis = at;
                e.kind = kind;
                e.amount = amount;
                e.reference = reference;
                return e;
            };
            tx.appendEntry(entry(1234, "referral-bonus", 500, "code:REF123"));
            tx.appendEntry(entry(2000, "referral-share-paid", 0, "share:00000000abcd:300"));
            tx.appendEntry(entry(3000, "referral-share-paid", 0, "share:00000000abce:4"));
            tx.appendEntry(entry(4000, "ad", 40, "share:1:99"));  // not a hand-over
        });
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const char* older =
            "DROP INDEX referrals_newest; ALTER TABLE referrals DROP COLUMN joined_ms;"
            "ALTER TABLE referrals DROP COLUMN coins; PRAGMA user_version = 15;";
        EXPECT_EQ(sqlite3_exec(db, older, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    auto s = storage::openSqliteStorage(file, 1);
    auto friends = s->read([](auto& tx) { return tx.records().referralFriends("ref", 50); });
    ASSERT_EQ(friends.size(), 1u);
    EXPECT_EQ(friends[0].joinedMillis, 1234);
    EXPECT_EQ(friends[0].coinsHandedOver, 304);
}

TEST_P(StorageTest, AReferrersFriendsComeNewestFirstWithTheirAdsAndTheCoinsTheyHandedOver) {
    auto s = open();
    s->write([](auto& tx) {
        for (const char* uid : {"ref", "ann", "bob", "other"}) {
            auto row = user(uid, std::string(uid) + "@x.example");
            row.displayName = uid == std::string("ann") ? "Ann" : "";
            tx.insertUser(row);
        }
        for (const char* uid : {"ann", "bob"}) {
            auto w = tx.wallet(uid);
            w.referrerUid = "ref";
            w.adsWatched = uid == std::string("ann") ? 20 : 3;
            tx.putWallet(w);
        }
        tx.records().noteReferral("ann", 100, 0);
        tx.records().noteReferral("bob", 200, 0);
        tx.records().noteReferral("ann", 0, 7);  // two hand-overs keep the join time
        tx.records().noteReferral("ann", 0, 5);
    });
    auto friends = s->read([](auto& tx) { return tx.records().referralFriends("ref", 50); });
    ASSERT_EQ(friends.size(), 2u);
    EXPECT_EQ(friends[0].displayName, "");
    EXPECT_EQ(friends[0].joinedMillis, 200);
    EXPECT_EQ(friends[0].adsWatched, 3);
    EXPECT_EQ(friends[1].displayName, "Ann");
    EXPECT_EQ(friends[1].joinedMillis, 100);
    EXPECT_EQ(friends[1].adsWatched, 20);
    EXPECT_EQ(friends[1].coinsHandedOver, 12);
    EXPECT_EQ(s->read([](auto& tx) { return tx.records().referralFriends("ref", 1); }).size(), 1u);
    EXPECT_TRUE(s->read([](auto& tx) { return tx.records().referralFriends("ann", 50); }).empty());
    EXPECT_TRUE(s->read([](auto& tx) { return tx.records().referralFriends("other", 50); }).empty());
}

// Tests are named after the engine instead of an index, as in
// "Engines/StorageTest.ConcurrentWritersAllLand/sqlite", so a gtest filter can pick out one
// engine.
INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, ::testing::ValuesIn(engines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace backend::test
