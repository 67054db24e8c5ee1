// The cashout decision on the server's own figures: the ledger's balance, the ads it counted, the
// account's verification, the waiting period; the grant's reservation and "Withdraw" record; the
// flag kept until an operator clears it; retries by operation id.
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"
#include "backend/remoteconfig/RemoteConfig.h"
#include "base/DateTime.h"

namespace backend::test {
namespace {

using nlohmann::json;

// Runs cashout requests against a service that trusts its own ledger, so a claim succeeds only
// when the coins, ads and verification the server holds support it. Setup builds the service on a
// hand-moved clock, then a verified player with three ads and 10000 coins. The tests send claims
// through the "getsmth" function and read the effects back through the admin interface: balance,
// flag, "Withdraw" records and the list of decisions. A grant empties the claimed coins from the
// ledger and starts the waiting period, so a test that wants a second grant must first add coins
// and move the clock.
class CashoutTest : public ServiceTest {
  protected:
    void SetUp() override {
        auto config = testConfig(dir.path(), clock);
        config.cashout.onLedger = true;
        // With these rates 10000 coins are 1 euro, and 1 euro is 1/50000 = 0.00002 bitcoin; the
        // amounts expected below follow from them.
        config.cashout.coinsPerEuro = 10000;
        config.cashout.eurosPerBitcoin = 50000;
        config.cashout.waitingDays = 3;
        config.sessionLifetime = std::chrono::hours(24 * 365);  // the tests step over weeks
        // The service has to exist before the player, because ready() signs up, verifies and
        // credits through it.
        service = std::make_unique<Service>(config);
        player = ready("cash@play.example", 10000);
    }

    // A verified player with three watched ads and `coins` on the ledger.
    Session ready(const std::string& email, std::int64_t coins) {
        // Verification comes before the ads because an unverified account may call no function.
        // Coins are booked by an operator adjustment, and a `coins` of 0 books no entry at all.
        Session s = newPlayer(email);
        service->admin().markEmailVerified(email);
        for (int i = 0; i < 3; ++i)
            watchAd(s);
        if (coins > 0)
            service->admin().adjust(email, coins, "test balance");
        return s;
    }

    // Without `who` the call is made as the fixture's player. Refusals a user can cause come back
    // as JSON with "error" or "ch", while malformed or forbidden calls throw, which is why some
    // tests wrap this in errorOf.
    json call(json data, const Session* who = nullptr) {
        return service->callFunction((who ? *who : player).token, "getsmth", data);
    }

    // The claim always says 3 ads and no extra coins, whatever the server has counted. An empty
    // `op` leaves the key out, so such a request has no operation id and a repeat of it is decided
    // anew.
    static json request(std::int64_t coins, const std::string& email = "pay@coins.example",
                        const std::string& op = "") {
        json r = {{"coins", coins}, {"email", email}, {"adswatched", 3}, {"extracoins", 0}};
        if (!op.empty())
            r["op"] = op;
        return r;
    }

    std::int64_t balance(const std::string& email) { return service->admin().ledger(email)["balance"]; }

    Session player;
};

TEST_F(CashoutTest, RefusalsComeInTheAppsOrderOnTheServersFigures) {
    struct Row {
        const char* what;
        std::string email;
        std::int64_t coins;  // on the ledger and claimed
        int ads;
        bool verified;
        std::string address;
        json reply;
    };
    // The first row breaks two rules, the minimum and the address, and expects the minimum's text,
    // which fixes the order of those checks. In the last row 25000 coins / 10000 = 2.50 euros, and
    // 2.50 / 50000 = 0.00005000 bitcoin.
    const std::vector<Row> rows = {
        {"below the minimum",
         "a@play.example",
         9999,
         3,
         true,
         "nope",
         {{"error", "Minimum amount to withdraw is 10000 coins"}}},
        {"fewer than 3 ads",
         "b@play.example",
         10000,
         2,
         true,
         "pay@coins.example",
         {{"error", "You need to spin the wheel at least 3 times before you can request payment"}}},
        {"unverified account",
         "c@play.example",
         10000,
         3,
         false,
         "pay@coins.example",
         {{"error", "Please verify your e-mail address before you request payment"}}},
        {"a malformed address",
         "d@play.example",
         10000,
         3,
         true,
         "pay@coins",
         {{"error", "Email is in the wrong format"}}},
        {"granted",
         "e@play.example",
         25000,
         3,
         true,
         "pay@coins.example",
         {{"amount", "0.00005000"}, {"amountEur", "2.50"}}},
    };
    // Each row gets an account of its own, so neither a flag nor a waiting period carries over to
    // the next row.
    for (const auto& row : rows) {
        Session s = newPlayer(row.email);
        if (!row.verified) {
            // Before its address is verified an account calls no function at all.
            EXPECT_EQ(errorOf([&] { call(request(row.coins, row.address), &s); }),
                      ErrorKind::PermissionDenied)
                << row.what;
            continue;
        }
        service->admin().markEmailVerified(row.email);
        // The row with two ads still claims three in its request, so its refusal shows that the
        // server's count decides and not the claimed one.
        for (int i = 0; i < row.ads; ++i)
            watchAd(s);
        service->admin().adjust(row.email, row.coins, "test balance");
        EXPECT_EQ(call(request(row.coins, row.address), &s), row.reply) << row.what;
        // A grant takes the whole claim, here the whole balance, so 0 is left; a refusal leaves
        // the coins untouched.
        EXPECT_EQ(balance(row.email), row.reply.contains("amount") ? 0 : row.coins) << row.what;
    }
}

// A server at its defaults (no environment configured or seeded) applies what an operator sets for
// the environment of an app build that names none, and the app reads the same; the wait takes
// effect at once, on the decision and on the Payouts screen alike.
TEST_F(CashoutTest, TheRemoteValuesTheAppReadsAreTheOnesTheServerApplies) {
    const std::string appEnv = remoteconfig::kAppDefaultEnvironment;
    service->admin().setRemoteValue(appEnv, "MINIMUM_WITHDRAW", 500);
    service->admin().setRemoteValue(appEnv, "CASHOUT_WAIT_DURATION_DAYS", 1);
    EXPECT_EQ(service->fetchRemoteConfig(appEnv, "u").at("MINIMUM_WITHDRAW"), 500);
    // Another environment answers the economy's values too: what it shows is what is charged.
    service->admin().setRemoteValue("other-env", "MINIMUM_WITHDRAW", 7);
    EXPECT_EQ(service->fetchRemoteConfig("other-env", "u").at("MINIMUM_WITHDRAW"), 500);

    Session s = ready("half@play.example", 500);
    ASSERT_TRUE(call(request(500), &s).contains("amount"));
    service->admin().adjust("half@play.example", 600, "more");
    const json payouts = service->callFunction(s.token, "payouts", json::object());
    EXPECT_EQ(payouts["balance"], 600);
    EXPECT_EQ(payouts["nextCashoutAt"].get<std::int64_t>(), clock.millis.load() + 86400000);
    clock.advanceSeconds(25 * 3600);
    for (int i = 0; i < 3; ++i)
        watchAd(s);
    EXPECT_TRUE(call(request(600), &s).contains("amount")) << "one day, not the built-in three";
}

// The service is built again on the same directory with a seeded environment, and the remote value
// then replaces the 10000 minimum. The limit is inclusive: 299 coins are refused, and one coin
// more makes 300 and is granted.
TEST_F(CashoutTest, TheMinimumIsTheEnvironmentsRemoteValue) {
    auto config = testConfig(dir.path(), clock);
    config.cashout.onLedger = true;
    config.seedEnvironments = {"env-1"};
    service = std::make_unique<Service>(config);
    service->admin().setRemoteValue("env-1", "MINIMUM_WITHDRAW", 300);
    Session s = ready("low@play.example", 299);
    EXPECT_EQ(call(request(299), &s), (json{{"error", "Minimum amount to withdraw is 300 coins"}}));
    service->admin().adjust("low@play.example", 1, "one more");
    EXPECT_TRUE(call(request(300), &s).contains("amount"));
}

// The app's answer was lost and its retry too; the player presses again, a new operation id asking
// for the coins the grant already reserved.
TEST_F(CashoutTest, AClaimOfWhatTheLatestGrantReservedGetsThatGrantsReply) {
    const json granted = call(request(10000, "pay@coins.example", "op-lost"));
    ASSERT_TRUE(granted.contains("amount"));
    EXPECT_EQ(call(request(10000, "pay@coins.example", "op-again")), granted);
    EXPECT_EQ(call(request(10000)), granted) << "without an operation id too";
    EXPECT_FALSE(service->admin().ledger("cash@play.example")["flagged"].get<bool>());
    EXPECT_EQ(balance("cash@play.example"), 0);
    EXPECT_EQ(service->admin().read("Withdraw")->size(), 1u) << "nothing decided or booked again";

    // Another amount is still a claim the ledger does not back; so is the same one once something
    // was booked after the grant.
    EXPECT_EQ(call(request(9999, "pay@coins.example", "op-other")), (json{{"ch", true}}));
    Session other = ready("other@play.example", 10000);
    ASSERT_TRUE(call(request(10000, "pay@coins.example", "op-o1"), &other).contains("amount"));
    service->admin().adjust("other@play.example", 5, "correction");
    EXPECT_EQ(call(request(10000, "pay@coins.example", "op-o2"), &other), (json{{"ch", true}}));
}

// "ch" is the reply to a claim above the ledger's balance. The claim of 2147483647, the largest
// 32-bit value, stands against 10000 coins. It moves no coins, but it marks the account, so the
// same honest request is answered differently before and after clearFlag.
TEST_F(CashoutTest, AClaimTheLedgerDoesNotBackIsFlaggedUntilAnOperatorClearsIt) {
    // The attack of a script: ask for far more than was ever earned.
    EXPECT_EQ(call(request(2147483647)), (json{{"ch", true}}));
    // The honest claim afterwards is still "ch": the flag stays.
    EXPECT_EQ(call(request(10000)), (json{{"ch", true}}));
    EXPECT_EQ(balance("cash@play.example"), 10000);
    EXPECT_TRUE(service->admin().ledger("cash@play.example")["flagged"].get<bool>());
    service->admin().clearFlag("cash@play.example");
    EXPECT_TRUE(call(request(10000)).contains("amount"));
    // An unverified account's huge claim gets nothing either.
    Session other = newPlayer("unverified@play.example");
    EXPECT_EQ(errorOf([&] { call(request(2147483647), &other); }), ErrorKind::PermissionDenied);
}

// Follows one grant through three places that must agree: the reply, the ledger entry and the
// record. The entry's reference is "decision:" plus the record's key, which ties the booking to
// its record.
TEST_F(CashoutTest, AGrantReservesTheCoinsAndWritesTheOneWithdrawRecord) {
    json reply = call(request(10000, "A@coins.example", "op-1"));
    ASSERT_TRUE(reply.contains("amount"));
    auto ledger = service->admin().ledger("cash@play.example");
    EXPECT_EQ(ledger["balance"], 0);
    const auto& last = ledger["entries"].back();
    EXPECT_EQ(last["kind"], "cashout-reserved");
    EXPECT_EQ(last["amount"], -10000);

    auto records = service->admin().read("Withdraw");
    ASSERT_TRUE(records && records->size() == 1);
    const json record = records->begin().value();
    EXPECT_EQ(record["Coins"], 10000);
    EXPECT_EQ(record["AdsWatched"], 3);
    EXPECT_EQ(record["WithdrawEmail"], "A@coins.example");
    EXPECT_EQ(record["UserEmail"], "cash@play.example");
    EXPECT_EQ(record["AmountBtc"], reply["amount"]);
    EXPECT_EQ(last["reference"], "decision:" + records->begin().key());

    // The app's own write confirms that record once and adds nothing; a forged one is refused.
    json appRecord = record;
    // A different date does not stop the app's copy from matching the server's record. The write
    // succeeds, yet the count stays at 1.
    appRecord["CashoutDate"] = "01/01/2030 00:00:00";
    const std::string key = service->newKey(player.token, "Withdraw");
    service->setRawJson(player.token, "Withdraw/" + key, appRecord.dump());
    EXPECT_EQ(service->admin().read("Withdraw")->size(), 1u);
    EXPECT_EQ(errorOf([&] { service->setRawJson(player.token, "Withdraw/" + key, appRecord.dump()); }),
              ErrorKind::PermissionDenied);
    // Coins that differ from the granted 10000 are refused under another key too, so a new key
    // does not open a way to a second record.
    appRecord["Coins"] = 2000000;
    EXPECT_EQ(errorOf([&] { service->setRawJson(player.token, "Withdraw/" + key + "x", appRecord.dump()); }),
              ErrorKind::PermissionDenied);
}

TEST_F(CashoutTest, ARetryWithTheSameOperationIdGetsTheFirstDecision) {
    const std::int64_t grantedAt = clock.millis.load();
    json first = call(request(10000, "pay@coins.example", "same-op"));
    ASSERT_TRUE(first.contains("amount"));
    // The reply was lost; the app asks again with its restored counters and the same id.
    EXPECT_EQ(call(request(10000, "pay@coins.example", "same-op")), first);
    EXPECT_EQ(service->admin().read("Withdraw")->size(), 1u);
    // A new id inside the waiting period is refused with the app's date form, in UTC.
    for (int i = 0; i < 3; ++i)
        watchAd(player);
    service->admin().adjust("cash@play.example", 10000, "more");
    json refused = call(request(10000, "pay@coins.example", "next-op"));
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    const std::string text = refused["error"];
    EXPECT_EQ(text.rfind("You have to wait till ", 0), 0u) << text;
    EXPECT_NE(text.find(" (UTC) to request another payment"), std::string::npos) << text;
    // Day first, as every screen of the app shows dates: the grant plus three days.
    const auto ends =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(grantedAt)) + std::chrono::hours(72);
    EXPECT_NE(text.find(base::DateTime::FromTimePoint(ends, base::DateTimeKind::Utc).FormatDayFirst()),
              std::string::npos)
        << text;
}

TEST_F(CashoutTest, WaitingPeriodFollowsTheServersGrantsAndEveryDecisionIsRecorded) {
    EXPECT_TRUE(call(request(10000)).contains("amount"));
    const std::int64_t granted = clock.millis;
    for (int i = 0; i < 3; ++i)
        watchAd(player);
    service->admin().adjust("cash@play.example", 12000, "more");
    // The clock is set from the moment of the grant rather than advanced, so time spent while
    // watching ads cannot shift the limit. One second before three days (259200000 ms) the claim
    // is refused; at exactly three days it is granted, so the refusal did not restart the wait.
    clock.millis = granted + 3LL * 24 * 3600 * 1000 - 1000;
    EXPECT_TRUE(call(request(12000)).contains("error"));
    clock.millis = granted + 3LL * 24 * 3600 * 1000;
    EXPECT_TRUE(call(request(12000)).contains("amount"));

    // Two grants and one refusal make three records. The newest and oldest are the grants, exactly
    // three days apart.
    auto decisions = service->admin().cashoutDecisions(10);
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_EQ(decisions[0].decision, "granted");  // newest first
    EXPECT_EQ(decisions[0].coins, 12000);
    EXPECT_EQ(decisions[1].decision, "refused");
    EXPECT_EQ(decisions[2].accountEmail, "cash@play.example");
    EXPECT_EQ(decisions[0].atUnixMillis - decisions[2].atUnixMillis, 3LL * 24 * 3600 * 1000);
}

// The bad requests cover a non-object, coins as text, a fraction, a number beyond 32 bits, a
// missing and a non-text email, and an operation id with a slash. They throw and leave no
// decision, and the valid request afterwards is still granted, so they set no flag either.
TEST_F(CashoutTest, MalformedRequestsAreErrorsNotDecisions) {
    const std::vector<json> bad = {
        json::array(),
        {{"coins", "10000"}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 10000.5}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 1LL << 40}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 10000}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 10000}, {"email", 5}, {"adswatched", 3}, {"extracoins", 1}},
        {{"coins", 10000}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}, {"op", "a/b"}},
    };
    for (const auto& data : bad)
        EXPECT_EQ(errorOf([&] { call(data); }), ErrorKind::InvalidArgument) << data.dump();
    EXPECT_TRUE(service->admin().cashoutDecisions(10).empty());
    // A whole number sent in floating form is fine.
    EXPECT_TRUE(call({{"coins", 10000.0}, {"email", "a@b.example"}, {"adswatched", 3}, {"extracoins", 1}})
                    .contains("amount"));
    EXPECT_EQ(errorOf([&] { service->callFunction(player.token, "nosuch", json::object()); }),
              ErrorKind::NotFound);
    EXPECT_EQ(errorOf([&] { service->callFunction("bad", "getsmth", request(10000)); }),
              ErrorKind::Unauthenticated);
}

}  // namespace
}  // namespace backend::test
