// A player's own books as an attacker meets them over HTTP, against a real rewards-server: other
// players' draws and seeds stay closed, deletion needs its confirmation and ends every session, and
// the operators' payout commands refuse every move the states do not allow.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "ServerProcess.h"
#include "VerifiedPlayer.h"

namespace wiretest {
namespace {

using nlohmann::json;

class PlayerRecordsAttack : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }

    // Opens a new connection for each call, so only the token ties one call to the next.
    Answer call(const std::string& fn, const json& data, const std::string& token) {
        return Caller(server.baseUrl()).call(fn, data, token);
    }

    std::string player(const std::string& email) { return wiretest::VerifiedPlayer(server, email); }

    void watchAd(const std::string& token) {
        auto served = call("adServe", {{"unit", "Rewarded_Android"}}, token);
        // The ad has to be on screen for the minimum time before it may be completed. With the
        // minimum at 100 ms this sleeps 120 ms, which leaves a small margin.
        std::this_thread::sleep_for(std::chrono::milliseconds(minimumViewMs + 20));
        // The counter gives each completion in a test its own op: ad-1, ad-2 and so on.
        auto done =
            call("adComplete", {{"op", fmt::format("ad-{}", ++ops)}, {"adId", served.body["adId"]}}, token);
        ASSERT_EQ(done.status, 200) << done.body.dump();
    }

    // Callers that care only about the exit code can leave out the output string.
    int admin(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string ignored;
        return server.admin(args, out ? out : &ignored);
    }

    // Used by both the server's settings and the sleep in watchAd, so the two cannot drift apart.
    static constexpr int minimumViewMs = 100;
    int ops = 0;
    TempDir dir;
    ServerProcess server{
        dir.path(), {{"cashout", {{"onLedger", true}}}, {"economy", {{"adMinimumViewMs", minimumViewMs}}}}};
};

TEST_F(PlayerRecordsAttack, DrawsSeedsAndDeletionAreEachPlayersOwn) {
    const std::string ann = player("ann@records.example");
    const std::string bob = player("bob@records.example");
    // Covers the three stakes of 30 coins, 90 in all, even if each bet is lost.
    ASSERT_EQ(admin({"adjust", "ann@records.example", "300", "stakes"}), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(call("betHighLow",
                       {{"op", fmt::format("b{}", i)}, {"stake", 30}, {"choice", 1}, {"multiplier", 2}}, ann)
                      .status,
                  200);
    // Rotating closes the seed in use and reveals it. The answer names both the old seed and the
    // one that replaces it.
    auto rotated = call("rotateSeed", {{"op", "r"}}, ann);
    ASSERT_EQ(rotated.status, 200);
    const json oldSeed = rotated.body["revealed"]["id"];
    // Another player asks for Ann's draws, for the seed in use, and for made-up seeds.
    for (const json& id : {oldSeed, rotated.body["seedId"], json(999999)})
        EXPECT_EQ(call("draws", {{"seedId", id}}, bob).status, 404) << id;
    // Even the owner gets 404 for the seed in use; its draws open only after a rotation. The next
    // line gets the old seed's three draws.
    EXPECT_EQ(call("draws", {{"seedId", rotated.body["seedId"]}}, ann).status, 404);
    EXPECT_EQ(call("draws", {{"seedId", oldSeed}}, ann).body["draws"].size(), 3u);
    // A control character in the seed text, a number in place of text, and a request without an
    // op.
    for (const json& bad : {json{{"op", "r2"}, {"clientSeed", "tab\there"}},
                            json{{"op", "r3"}, {"clientSeed", 5}}, json{{"clientSeed", "no op"}}})
        EXPECT_EQ(call("rotateSeed", bad, ann).status, 400) << bad.dump();
    std::string out;
    // The command goes over the recorded draws again and exits with 0 if they hold. The count of 3
    // shows that it did look at the bets.
    EXPECT_EQ(admin({"verify-draws", "ann@records.example"}, &out), 0) << out;
    EXPECT_EQ(json::parse(out)["draws"], 3);

    // Deletion needs its confirmation; after it the session is gone and the address is free.
    for (const json& bad : {json::object(), json{{"confirm", "yes"}}, json{{"confirm", false}}})
        EXPECT_EQ(call("deleteAccount", bad, ann).status, 400) << bad.dump();
    // The refused deletions must leave the account and its session working.
    EXPECT_EQ(call("wallet", json::object(), ann).status, 200);
    EXPECT_EQ(call("deleteAccount", {{"confirm", true}}, ann).status, 200);
    // The token itself is no longer accepted, hence 401. Bob's token still works, so only Ann's
    // sessions ended.
    EXPECT_EQ(call("wallet", json::object(), ann).status, 401);
    EXPECT_EQ(call("wallet", json::object(), bob).status, 200);
    EXPECT_NE(admin({"ledger", "ann@records.example"}), 0);
    // The helper expects status 200, so this fails if the address is still taken.
    player("ann@records.example");  // signs up again as a new player
}

TEST_F(PlayerRecordsAttack, OperatorsMovePayoutsOnlyAlongTheirStates) {
    const std::string ann = player("ann@records.example");
    // The cashout request below states three watched ads, and these are the ads behind that
    // number.
    for (int i = 0; i < 3; ++i)
        watchAd(ann);
    ASSERT_EQ(admin({"adjust", "ann@records.example", "10000", "coins"}), 0);
    auto granted = call("getsmth",
                        {{"coins", 10000},
                         {"email", "pay@wallet.example"},
                         {"adswatched", 3},
                         {"extracoins", 0},
                         {"op", "cash"}},
                        ann);
    // A granted request carries an amount, so this stops the test early, with the server's answer,
    // when the cashout was refused.
    ASSERT_TRUE(granted.body.contains("amount")) << granted.body.dump();
    std::string out;
    ASSERT_EQ(admin({"payouts", "--state", "granted"}, &out), 0) << out;
    const json list = json::parse(out);
    ASSERT_EQ(list.size(), 1u);
    // The list gives the id as a number, while command arguments are text.
    const std::string id = std::to_string(list[0]["id"].get<std::int64_t>());
    // An unknown state, an unknown reason and an unknown payout. The second must not move the
    // payout, or marking it paid below would fail.
    EXPECT_NE(admin({"payouts", "--state", "sideways"}), 0);
    EXPECT_NE(admin({"reject", id, "no-reason-like-this"}), 0);
    EXPECT_NE(admin({"mark-paid", "424242", "TX-1"}), 0);
    EXPECT_EQ(admin({"mark-paid", id, "TX-1"}, &out), 0) << out;
    // Paid is final: neither a second payment with another reference nor a rejection may follow.
    EXPECT_NE(admin({"mark-paid", id, "TX-2"}), 0);
    EXPECT_NE(admin({"reject", id, "provider-refused"}), 0);
    auto mine = call("payouts", json::object(), ann);
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(mine.body["payouts"][0]["state"], "paid");
    // Still the first reference, so the refused TX-2 did not overwrite it.
    EXPECT_EQ(mine.body["payouts"][0]["reference"], "TX-1");
    // A player cannot move a payout: there is no function for it.
    EXPECT_EQ(call("markPaid", {{"id", list[0]["id"]}}, ann).status, 404);
}

}  // namespace
}  // namespace wiretest
