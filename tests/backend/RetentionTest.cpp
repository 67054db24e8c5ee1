// The rows calls leave behind expire by their rules, so an account's rows stay bounded however
// many calls it makes; the ledger, the draws behind it, payouts and accounts stay. Runs on every
// storage engine.
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

using nlohmann::json;

class RetentionTest : public ServiceTest {
  protected:
    void configure(ServiceConfig& config) override {
        config.cashout.onLedger = true;
        config.economy.drawSeed = 11;
        config.sessionLifetime = std::chrono::hours(24 * 365);
        config.retention.repliesPerAccount = 30;
        config.retention.refusedDecisionsPerAccount = 5;
        config.retention.sweepBatch = 7;  // many small transactions
    }

    json call(const Session& s, const std::string& fn, json data) {
        return service->callFunction(s.token, fn, data);
    }

    std::int64_t rows(const std::string& email, const char* table) {
        return service->admin().heldRows(email)[table]["rows"];
    }
};

TEST_F(RetentionTest, ACallsRowsExpireByTheirRulesAndWhatMustBeKeptStays) {
    Session player = verifiedPlayer("busy@play.example");
    Session quiet = verifiedPlayer("quiet@play.example");
    const std::string firstToken = watchAd(quiet);  // another account's open token: untouched
    std::vector<json> replies;
    for (int i = 0; i < 60; ++i)
        replies.push_back(
            call(player, "spinWheel", {{"op", "spin-" + std::to_string(i)}, {"token", watchAd(player)}}));
    for (int i = 0; i < 12; ++i)
        call(player, "rotateSeed", {{"op", "rotate-" + std::to_string(i)}});  // nothing drawn under most
    const json balance = replies.back()["balance"];                           // below the minimum: refused
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(
            call(player, "getsmth",
                 {{"coins", balance}, {"email", "x@pay.example"}, {"adswatched", 3}, {"extracoins", 0}})
                .contains("error"));
    const std::string open = call(player, "adServe", {{"unit", "Rewarded_Android"}})["adId"];
    const std::int64_t ledgerRows = rows("busy@play.example", "ledger");
    const std::int64_t drawRows = rows("busy@play.example", "draws");
    EXPECT_EQ(ledgerRows, 60);
    EXPECT_GT(rows("busy@play.example", "operations"), 30);

    service->runMaintenance();
    const json held = service->admin().heldRows("busy@play.example");
    EXPECT_EQ(held["operations"]["rows"], 30) << held.dump();  // the newest replies
    EXPECT_EQ(held["grants"]["rows"], 1) << held.dump();       // the ad still open; the spent ones went
    EXPECT_EQ(held["cashout_decisions"]["rows"], 5) << held.dump();
    EXPECT_EQ(held["draw_seeds"]["rows"], 2) << held.dump();  // the one drawn under, and the one in use
    EXPECT_EQ(held["ledger"]["rows"], ledgerRows);
    EXPECT_EQ(held["draws"]["rows"], drawRows);
    EXPECT_EQ(rows("quiet@play.example", "grants"), 1);  // its served ad (used) went, its token stays

    // A retry within the window gets the first reply; the open ad still completes, the other
    // account's token still spins.
    EXPECT_EQ(call(player, "spinWheel", {{"op", "spin-59"}, {"token", "whatever"}}), replies.back());
    clock.advanceSeconds(6);
    EXPECT_TRUE(call(player, "adComplete", {{"op", "late"}, {"adId", open}}).contains("token"));
    EXPECT_TRUE(call(quiet, "spinWheel", {{"op", "q"}, {"token", firstToken}}).contains("reward"));
    // An evicted reply runs the call anew: its token is spent and gone, so it is refused.
    EXPECT_EQ(errorOf([&] {
                  call(player, "spinWheel", {{"op", "spin-0"}, {"token", "x"}});
              }),
              ErrorKind::PermissionDenied);

    // Past the windows nothing of them is left, and what must be kept still is.
    clock.advanceSeconds(8 * 24 * 3600);
    service->runMaintenance();
    const json later = service->admin().heldRows("busy@play.example");
    for (const char* table : {"operations", "grants", "cashout_decisions"})
        EXPECT_EQ(later[table]["rows"], 0) << table << " " << later.dump();
    EXPECT_EQ(later["ledger"]["rows"], ledgerRows + 0);
    EXPECT_EQ(later["draws"]["rows"], drawRows);
    EXPECT_EQ(rows("quiet@play.example", "grants"), 0);
    EXPECT_EQ(call(player, "wallet", json::object())["balance"], replies.back()["balance"]);
}

}  // namespace
}  // namespace backend::test
