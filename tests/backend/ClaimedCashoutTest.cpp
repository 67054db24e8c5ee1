// The cashout decision on claimed figures (while the app still earns on its own): the decision as a
// table, the waiting period from the server's own records, and the record every decision leaves.
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"

namespace backend::test {
namespace {

using nlohmann::json;

// Runs the same cashout function with the ledger switched off, so the coins, ads and extra coins
// in the request are what gets judged. The player is only verified: no ads are watched and no
// coins booked, and a plausible claim is still granted. The server's own decision records supply
// the waiting period and the replies to repeated operation ids. Tests drive time by advancing the
// clock and then read those records back, newest first.
class ClaimedCashoutTest : public ServiceTest {
  protected:
    void SetUp() override {
        auto config = testConfig(dir.path(), clock);
        // This switch selects the claimed figures. The rates and the three-day wait match the
        // ledger tests, so 10000 coins are again 1.00 euro.
        config.cashout.onLedger = false;
        config.cashout.coinsPerEuro = 10000;
        config.cashout.eurosPerBitcoin = 50000;
        config.cashout.waitingDays = 3;
        config.sessionLifetime = std::chrono::hours(24 * 365);  // the tables step over weeks
        service = std::make_unique<Service>(config);
        player = verifiedPlayer("cash@play.example");
    }

    json call(json data) { return service->callFunction(player.token, "getsmth", data); }

    // The arguments are the claim itself, in the order balance, watched ads, extra coins. An
    // operation id is not included; a test that needs one adds "op" to the result.
    static json request(std::int64_t coins, std::int64_t ads, std::int64_t extra,
                        const std::string& email = "pay@coins.example") {
        return {{"coins", coins}, {"email", email}, {"adswatched", ads}, {"extracoins", extra}};
    }

    Session player;
};

TEST_F(ClaimedCashoutTest, DecisionTable) {
    struct Row {
        const char* what;
        json data;
        json reply;
    };
    // The negative rows fix an order: -1 coins is below the minimum and -3 ads is below 3, yet
    // both get "ch", so signs are checked before those limits. For 3 ads, 1100 extra coins pass
    // and 1101 do not. The last row is granted although the same player got "ch" four times before
    // it, so here that reply does not block later claims.
    const std::vector<Row> rows = {
        {"below the minimum",
         request(9999, 3, 600),
         {{"error", "Minimum amount to withdraw is 10000 coins"}}},
        {"below the minimum and a bad address",
         request(9999, 3, 600, "nope"),
         {{"error", "Minimum amount to withdraw is 10000 coins"}}},
        {"fewer than 3 ads",
         request(10000, 2, 600),
         {{"error", "You need to spin the wheel at least 3 times before you can request payment"}}},
        {"a malformed address",
         request(10000, 3, 600, "pay@coins"),
         {{"error", "Email is in the wrong format"}}},
        {"more extra coins than the ads could earn", request(10000, 3, 1101), {{"ch", true}}},
        {"negative balance", request(-1, 3, 0), {{"ch", true}}},
        {"negative extra coins", request(10000, 3, -5), {{"ch", true}}},
        {"negative ads", request(10000, -3, 0), {{"ch", true}}},
        {"exactly what the ads could earn",
         request(25000, 3, 1100),
         {{"amount", "0.00005000"}, {"amountEur", "2.50"}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(call(row.data), row.reply) << row.what;
        // Four days are longer than the three-day wait, so a row may follow a granted one without
        // being refused for the date.
        clock.advanceSeconds(4 * 24 * 3600);  // keep rows apart from each other's waiting period
    }
}

TEST_F(ClaimedCashoutTest, MalformedRequestsAreErrorsNotDecisions) {
    const std::vector<json> bad = {
        json::array(),
        {{"coins", "10000"}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 10000.5}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 1LL << 40}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 10000}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 10000}, {"email", 5}, {"adswatched", 3}, {"extracoins", 1}},
    };
    // A malformed request throws before a decision is made, so the list of decisions must still be
    // empty after the loop. That check has to stand before the valid request below, which does
    // leave a record.
    for (const auto& data : bad)
        EXPECT_EQ(errorOf([&] { call(data); }), ErrorKind::InvalidArgument) << data.dump();
    EXPECT_TRUE(service->admin().cashoutDecisions(10).empty());
    // A whole number sent in floating form is fine.
    EXPECT_TRUE(call({{"coins", 10000.0}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}})
                    .contains("amount"));
    EXPECT_EQ(errorOf([&] { service->callFunction(player.token, "nosuch", json::object()); }),
              ErrorKind::NotFound);
    EXPECT_EQ(errorOf([&] { service->callFunction("bad", "getsmth", request(10000, 3, 0)); }),
              ErrorKind::Unauthenticated);
}

// One day after the grant the claim is refused, and so it is at 24 h + 48 h - 1 s. One second
// later exactly three days have passed and it is granted. The two refusals in between do not
// extend the wait.
TEST_F(ClaimedCashoutTest, WaitingPeriodFollowsTheServersGrantsAndEveryDecisionIsRecorded) {
    EXPECT_TRUE(call(request(10000, 3, 0, "A@coins.example")).contains("amount"));
    clock.advanceSeconds(24 * 3600);
    json refused = call(request(10000, 3, 0));
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_NE(refused["error"].get<std::string>().find("You have to wait till"), std::string::npos);
    clock.advanceSeconds(2 * 24 * 3600 - 1);
    EXPECT_TRUE(call(request(10000, 3, 0)).contains("error"));
    clock.advanceSeconds(1);
    EXPECT_TRUE(call(request(12000, 4, 10)).contains("amount"));

    // Another player is not held back by this one's grants.
    Session other = verifiedPlayer("other@play.example");
    // The clock has not moved since the first player's second grant, so a wait shared between
    // accounts would refuse this request.
    EXPECT_TRUE(service->callFunction(other.token, "getsmth", request(10000, 3, 0)).contains("amount"));

    // Five calls left five records: index 0 is the other player's grant, 1 the second grant, 2 and
    // 3 the refusals, 4 the first grant. The claimed ads and extra coins are kept with each
    // decision.
    auto decisions = service->admin().cashoutDecisions(10);
    ASSERT_EQ(decisions.size(), 5u);
    EXPECT_EQ(decisions[0].uid, other.user.uid);  // newest first
    EXPECT_EQ(decisions[1].decision, "granted");
    EXPECT_EQ(decisions[1].coins, 12000);
    EXPECT_EQ(decisions[1].adsWatched, 4);
    EXPECT_EQ(decisions[1].extraCoins, 10);
    EXPECT_EQ(decisions[2].decision, "refused");
    EXPECT_EQ(decisions[4].cashoutEmail, "A@coins.example");
    EXPECT_EQ(decisions[4].accountEmail, "cash@play.example");
    // 10000 coins / 10000 = 1.00 euro, and 1.00 / 50000 = 0.00002000 bitcoin. The reply is stored
    // as text, so it is parsed before comparing, and key order plays no part.
    EXPECT_EQ(json::parse(decisions[4].replyJson), (json{{"amount", "0.00002000"}, {"amountEur", "1.00"}}));
    EXPECT_EQ(decisions[1].atUnixMillis - decisions[4].atUnixMillis, 3LL * 24 * 3600 * 1000);
    // The argument caps the number of records returned, here 2 of the 5.
    EXPECT_EQ(service->admin().cashoutDecisions(2).size(), 2u);
}

// The repeat returns the first reply and adds no decision, so the count stays at 1. Changing only
// the id makes it a new request, which then meets the waiting period.
TEST_F(ClaimedCashoutTest, ARetryWithTheSameOperationIdGetsTheFirstDecision) {
    json withOp = request(10000, 3, 0);
    withOp["op"] = "lost-reply";
    json first = call(withOp);
    ASSERT_TRUE(first.contains("amount"));
    EXPECT_EQ(call(withOp), first);  // not the waiting period's refusal
    EXPECT_EQ(service->admin().cashoutDecisions(10).size(), 1u);
    withOp["op"] = "next";
    EXPECT_TRUE(call(withOp).contains("error"));
}

}  // namespace
}  // namespace backend::test
