// What only a look into the database file shows: a recorded draw altered behind the server's back
// is caught by the verification, a deleted account leaves no value naming it in any table, and an
// export or an erasure reads only the player's own rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "TestService.h"
#include "backend/admin/Admin.h"
#include "backend/storage/SqlitePlayerRecords.h"

namespace backend::test {
namespace {

using nlohmann::json;

class DrawsAndErasureSqliteTest : public ServiceTest {
  protected:
    void SetUp() override {
        auto config = testConfig(dir.path(), clock);
        config.cashout.onLedger = true;
        config.sessionLifetime = std::chrono::hours(24 * 365);
        service = std::make_unique<Service>(config);
        player = newPlayer("fair@play.example");
        service->admin().markEmailVerified("fair@play.example");
    }

    // Runs `sql` on the database file and answers every value of every row as text.
    std::vector<std::string> query(const std::string& sql) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open((dir.path() / "backend.sqlite3").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                if (auto* t = sqlite3_column_text(stmt, c))
                    out.emplace_back(reinterpret_cast<const char*>(t));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    json call(const std::string& fn, json data) { return service->callFunction(player.token, fn, data); }

    Session player;
};

TEST_F(DrawsAndErasureSqliteTest, AThousandDrawsVerifyAfterARotationAndOneAlteredDrawIsCaught) {
    service->admin().adjust("fair@play.example", 30'000, "stakes");
    for (int i = 0; i < 1000; ++i)
        call("betHighLow",
             {{"op", "bet-" + std::to_string(i)}, {"stake", 30}, {"choice", i % 2}, {"multiplier", 1}});
    json rotated = call("rotateSeed", {{"op", "rotate"}});
    json verified = service->admin().verifyDraws("fair@play.example");
    EXPECT_EQ(verified["draws"], 1000);
    EXPECT_EQ(verified["matched"], 1000);
    EXPECT_TRUE(verified["allMatched"]);

    query("UPDATE draws SET result = CASE WHEN result = 1 THEN 2 ELSE result - 1 END WHERE number = 617");
    verified = service->admin().verifyDraws("fair@play.example");
    EXPECT_FALSE(verified["allMatched"]);
    EXPECT_EQ(verified["matched"], 999);
    ASSERT_EQ(verified["seeds"][0]["mismatches"].size(), 1u);
    EXPECT_EQ(verified["seeds"][0]["mismatches"][0]["number"], 617);

    // A seed that was swapped after its hash was published is caught as well.
    query("UPDATE draws SET result = CASE WHEN result = 1 THEN 2 ELSE result + 1 END WHERE number = 617");
    query("UPDATE draw_seeds SET server_seed = '00' || substr(server_seed, 3) WHERE revealed_ms <> 0");
    EXPECT_FALSE(service->admin().verifyDraws("fair@play.example")["seeds"][0]["hashMatches"]);
}

TEST_F(DrawsAndErasureSqliteTest, ADeletedAccountLeavesNoValueNamingItInAnyTable) {
    service->set(player.token, "Codes/QQQQQQ/LastLogin", "today");
    service->set(player.token, "Codes/QQQQQQ/Email", "fair@play.example");
    service->admin().adjust("fair@play.example", 500, "coins");
    call("betHighLow", {{"op", "bet"}, {"stake", 30}, {"choice", 1}, {"multiplier", 2}});
    call("rotateSeed", {{"op", "rotate"}, {"clientSeed", "fair@play.example"}});
    service->newKey(player.token, "Withdraw");
    call("deleteAccount", {{"confirm", true}});

    const std::vector<std::string> tables = query("SELECT name FROM sqlite_master WHERE type = 'table'");
    ASSERT_GT(tables.size(), 10u);
    for (const auto& table : tables) {
        if (table.rfind("sqlite_", 0) == 0)
            continue;
        // Abuse counters are keyed by address and expire with their window, deleted account or not.
        if (table == "sign_in_failures" || table == "rate_windows")
            continue;
        for (const auto& value : query("SELECT * FROM \"" + table + "\"")) {
            EXPECT_EQ(value.find(player.user.uid), std::string::npos) << table << ": " << value;
            EXPECT_EQ(value.find("fair@play.example"), std::string::npos) << table << ": " << value;
            EXPECT_EQ(value.find("QQQQQQ"), std::string::npos) << table << ": " << value;
        }
    }
}

// Every statement behind an export or an erasure that looks at the player's rows finds them through
// an index: no plan step scans a table, so their cost does not grow with other players' data.
TEST_F(DrawsAndErasureSqliteTest, ExportAndErasureFindThePlayersRowsThroughIndexes) {
    service->set(player.token, "Codes/PLANPL/Email", "fair@play.example");
    call("spinWheel", {{"op", "spin"}, {"token", watchAd(player)}});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "backend.sqlite3").c_str(), &db), SQLITE_OK);
    auto scans = [&](const std::string& sql) {
        std::vector<std::string> found;
        sqlite3_stmt* stmt = nullptr;
        const std::string plan = "EXPLAIN QUERY PLAN " + sql;
        EXPECT_EQ(sqlite3_prepare_v2(db, plan.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_bind_text(stmt, 1, "someone", -1, SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
            if (detail.rfind("SCAN", 0) == 0)
                found.push_back(detail);
        }
        sqlite3_finalize(stmt);
        return found;
    };
    // The check sees a scan where there is one.
    EXPECT_FALSE(scans("SELECT path FROM tree_leaves WHERE value = ?1").empty());
    const auto statements = storage::sqlitePlayerStatements();
    EXPECT_GT(statements.size(), 20u);
    for (const char* sql : statements)
        EXPECT_TRUE(scans(sql).empty()) << sql << ": " << ::testing::PrintToString(scans(sql));
    sqlite3_close(db);
}

}  // namespace
}  // namespace backend::test
