// What only the PostgreSQL storage has to get right: instances that start at once on an empty
// database, a database server that goes away and comes back, text it cannot hold, and racing
// writers that it rolls back and runs again.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <thread>

#include "PgDatabases.h"
#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"

namespace backend::test {
namespace {

TEST(PostgresStorage, InstancesStartingAtOnceMigrateOnce) {
    const std::string url = freshDatabase();
    std::vector<std::unique_ptr<storage::Storage>> opened(6);
    std::vector<std::thread> starts;
    for (auto& s : opened)
        starts.emplace_back([&s, &url] { s = storage::openPostgresStorage(url, 1); });
    for (auto& t : starts)
        t.join();
    for (auto& s : opened)
        ASSERT_TRUE(s);
    opened[0]->write([](auto& tx) { tx.setSetting("k", "v"); });
    EXPECT_EQ(opened[5]->read([](auto& tx) { return tx.setting("k"); }), "v");
}

// An operator tells the server's sessions from others in pg_stat_activity by their name.
TEST(PostgresStorage, SessionsNameTheProgram) {
    const std::string url = freshDatabase();
    auto s = storage::openPostgresStorage(url, 2);
    s->write([](auto& tx) { tx.setSetting("k", "v"); });
    PGconn* conn = PQconnectdb(url.c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* result = PQexec(conn,
                              "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                              "AND application_name = 'rewards-server'");
    ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(conn);
    EXPECT_GE(std::stoi(PQgetvalue(result, 0, 0)), 1);
    PQclear(result);
    PQfinish(conn);
}

TEST(PostgresStorage, ASessionLostToAServerRestartIsReopened) {
    testsupport::PgCluster cluster(testsupport::PgCluster::Options{{"fsync=off"}});
    ASSERT_TRUE(cluster.Available()) << cluster.Problem();
    auto s = storage::openPostgresStorage(cluster.CreateDatabase("restart"), 2);
    s->write([](auto& tx) { tx.putLeaf("a", "1"); });
    cluster.Crash();
    // While the server is down, work fails with an error instead of hanging.
    EXPECT_THROW(s->read([](auto& tx) { return tx.hasLeaves("a"); }), ServiceError);
    ASSERT_TRUE(cluster.Start()) << cluster.Problem();
    EXPECT_TRUE(s->read([](auto& tx) { return tx.hasLeaves("a"); }));
    s->write([](auto& tx) { tx.putLeaf("b", "2"); });
    EXPECT_EQ(s->read([](auto& tx) { return tx.leaves(""); }).size(), 2u);
}

TEST(PostgresStorage, TextItCannotHoldIsABadArgumentAndChangesNothing) {
    auto s = storage::openPostgresStorage(freshDatabase(), 1);
    for (std::string bad : {std::string("a\0b", 3), std::string("\xff\xfe")}) {
        try {
            s->write([&](auto& tx) {
                tx.setSetting("first", "kept back");
                tx.setSetting("bad", bad);
            });
            ADD_FAILURE() << "stored text the database cannot hold";
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument) << e.what();
        }
    }
    EXPECT_FALSE(s->read([](auto& tx) { return tx.setting("first"); }));
}

// Writes that answer nothing go out without waiting for their result: one that fails (a key taken)
// fails its transaction where its result is read, at the next statement or at the commit, takes
// the transaction's other changes back with it, and leaves the session fit for the next one.
TEST(PostgresStorage, AWriteSentWithoutWaitingFailsItsWholeTransactionAndTheSessionGoesOn) {
    auto s = storage::openPostgresStorage(freshDatabase(), 1);  // one session: every write reuses it
    auto grant = [](const std::string& id) { return storage::GrantRow{id, "u1", "ad-token", 1, 2, 0, 0, "ad"}; };
    s->write([&](auto& tx) { tx.insertGrant(grant("g1")); });
    EXPECT_ANY_THROW(s->write([&](auto& tx) {
        tx.setSetting("kept back", "1");
        tx.insertGrant(grant("g1"));  // read at the commit
    }));
    s->write([&](auto& tx) { tx.insertGrant(grant("g2")); });
    EXPECT_ANY_THROW(s->write([&](auto& tx) {
        tx.insertGrant(grant("g1"));
        tx.setSetting("kept back", "2");  // the statement that reads the failure
    }));
    s->write([&](auto& tx) { tx.insertGrant(grant("g3")); });
    EXPECT_FALSE(s->read([](auto& tx) { return tx.setting("kept back"); }));
    EXPECT_TRUE(s->read([](auto& tx) { return tx.grant("g2"); }));
    EXPECT_TRUE(s->read([](auto& tx) { return tx.grant("g3"); }));
}

// Two storages stand for two server instances: each increments one counter a hundred times in
// read-then-write transactions. Serialisable transactions with retries lose no increment.
TEST(PostgresStorage, ReadModifyWriteRacesLoseNothing) {
    const std::string url = freshDatabase();
    auto a = storage::openPostgresStorage(url, 4), b = storage::openPostgresStorage(url, 4);
    constexpr int threads = 8, each = 25;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto& s = t % 2 ? *a : *b;
            for (int i = 0; i < each; ++i) {
                s.write([](auto& tx) {
                    auto n = tx.setting("counter");
                    tx.setSetting("counter", std::to_string(n ? std::stoi(*n) + 1 : 1));
                });
            }
        });
    }
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(a->read([](auto& tx) { return tx.setting("counter"); }), std::to_string(threads * each));
}

}  // namespace
}  // namespace backend::test
