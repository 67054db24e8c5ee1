// Payouts held for review, tried as a script farming accounts would over HTTP against a real
// rewards-server behind a trusted proxy (the test names the client in X-Forwarded-For): accounts
// crowded in one network, a payout destination shared between accounts, and a referrer and its
// referred account on one network each send the grant to review; only an operator's approval makes
// it payable, a rejection returns the coins, and a clean account is granted as before.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "ServerProcess.h"

namespace wiretest {
namespace {

using nlohmann::json;

class PayoutReviewAttack : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }

    Answer call(const std::string& fn, const json& data, const std::string& token) {
        return Caller(server.baseUrl()).call(fn, data, token);
    }

    // Signs up from `client` (as the proxy names it), verified, with three ads watched and
    // `coins` on the ledger.
    std::string player(const std::string& email, const std::string& client, int coins = 10000) {
        httplib::Client http(server.baseUrl());
        auto res = http.Post("/v1/accounts", {{"X-Forwarded-For", client}},
                             json{{"email", email}, {"password", "secret1"}}.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        const std::string token = res ? json::parse(res->body).value("token", "") : "";
        EXPECT_EQ(admin({"mark-verified", email}), 0);
        for (int i = 0; i < 3; ++i) {
            auto served = call("adServe", {{"unit", "Rewarded_Android"}}, token);
            std::this_thread::sleep_for(std::chrono::milliseconds(minimumViewMs + 20));
            auto done = call("adComplete",
                             {{"op", fmt::format("ad-{}", ++ops)}, {"adId", served.body["adId"]}}, token);
            EXPECT_EQ(done.status, 200) << done.body.dump();
        }
        if (coins > 0) {
            EXPECT_EQ(admin({"adjust", email, std::to_string(coins), "coins"}), 0);
        }
        return token;
    }

    // The whole balance cashed out to `destination`; answers the payout as the player sees it.
    json cashout(const std::string& token, const std::string& destination) {
        const std::int64_t coins = call("wallet", json::object(), token).body["balance"];
        auto reply = call("getsmth",
                          {{"coins", coins},
                           {"email", destination},
                           {"adswatched", 3},
                           {"extracoins", 0},
                           {"op", fmt::format("cash-{}", ++ops)}},
                          token);
        // The cashout screen's answer is a grant whether or not the payout is then reviewed.
        EXPECT_TRUE(reply.body.contains("amount")) << reply.body.dump();
        return call("payouts", json::object(), token).body["payouts"][0];
    }

    int admin(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string ignored;
        return server.admin(args, out ? out : &ignored);
    }

    json adminJson(const std::vector<std::string>& args) {
        std::string out;
        EXPECT_EQ(admin(args, &out), 0) << out;
        return json::parse(out, nullptr, false);
    }

    // The codes of the reasons the operators' review lists for payout `id`.
    std::vector<std::string> reasonsOf(std::int64_t id) {
        std::vector<std::string> codes;
        for (const auto& p : adminJson({"review"}))
            if (p["id"] == id)
                for (const auto& r : p["reviewReasons"])
                    codes.push_back(r["code"]);
        return codes;
    }

    static constexpr int minimumViewMs = 100;
    int ops = 0;
    TempDir dir;
    ServerProcess server{dir.path(),
                         {{"cashout", {{"onLedger", true}}},
                          {"economy", {{"adMinimumViewMs", minimumViewMs}}},
                          {"payouts",
                           {{"supportContact", "help@review.example"},
                            {"review", {{"accountsPerNetwork", 2}, {"networkWindowSeconds", 3600}}}}},
                          {"http", {{"trustedProxies", json::array({"127.0.0.1"})}}}}};
};

TEST_F(PayoutReviewAttack, EachRiskReasonHoldsThePayoutUntilAnOperatorActsAndACleanOneIsGranted) {
    // A clean account: granted and payable as before.
    const std::string clean = player("clean@review.example", "198.51.100.7");
    const json cleanPayout = cashout(clean, "clean@wallet.example");
    EXPECT_EQ(cleanPayout["state"], "granted");
    EXPECT_FALSE(cleanPayout.contains("reviewReasons"));

    // A farm: three accounts from one /24 (different hosts), over the limit of two.
    std::string farmed;
    for (int i = 1; i <= 3; ++i)
        farmed = player(fmt::format("farm{}@review.example", i), fmt::format("203.0.113.{}", 10 * i),
                        i == 3 ? 10000 : 0);
    const json held = cashout(farmed, "farm@wallet.example");
    EXPECT_EQ(held["state"], "in-review");
    EXPECT_NE(held["reasonText"].get<std::string>().find("help@review.example"), std::string::npos);
    EXPECT_FALSE(held.contains("reviewReasons"));  // the signals are the operators'
    const std::int64_t heldId = held["id"];
    EXPECT_EQ(reasonsOf(heldId), std::vector<std::string>{"network-crowded"});

    // The same destination as another account's payout, from a network of its own.
    const std::string copycat = player("copy@review.example", "192.0.2.200");
    const json shared = cashout(copycat, "CLEAN@wallet.example");
    EXPECT_EQ(shared["state"], "in-review");
    const std::int64_t sharedId = shared["id"];
    EXPECT_EQ(reasonsOf(sharedId), std::vector<std::string>{"destination-shared"});

    // A referrer and the account it referred, on one network (an IPv6 /64 here).
    const std::string referrer = player("referrer@review.example", "2001:db8:5:6::1");
    ASSERT_EQ(Caller(server.baseUrl())
                  .post("/v1/database/set",
                        {{"path", "Codes/RVWRVW/Email"}, {"value", "referrer@review.example"}}, referrer)
                  .status,
              200);
    const std::string referred = player("referred@review.example", "2001:db8:5:6:aaaa::9", 0);
    const auto entered = call("enterReferralCode", {{"op", "code"}, {"code", "RVWRVW"}}, referred);
    ASSERT_EQ(entered.status, 200) << entered.body.dump();
    ASSERT_TRUE(entered.body.contains("bonus")) << entered.body.dump();
    const json family = cashout(referrer, "referrer@wallet.example");
    EXPECT_EQ(family["state"], "in-review");
    EXPECT_EQ(reasonsOf(family["id"]), std::vector<std::string>{"referral-shared"});

    // Nothing pays a payout in review; the player cannot move it either.
    const std::string heldText = std::to_string(heldId);
    EXPECT_NE(admin({"mark-paid", heldText, "TX-1"}), 0);
    EXPECT_EQ(call("approve", {{"id", heldId}}, farmed).status, 404);
    EXPECT_NE(admin({"approve", std::to_string(cleanPayout["id"].get<std::int64_t>())}), 0);  // not in review
    EXPECT_NE(admin({"approve", "424242"}), 0);
    EXPECT_EQ(adminJson({"payouts", "--state", "in-review"}).size(), 3u);

    // Approved, it is payable and paid as any other.
    const json approved = adminJson({"approve", heldText});
    EXPECT_EQ(approved["state"], "granted");
    EXPECT_NE(admin({"approve", heldText}), 0);
    EXPECT_EQ(admin({"mark-paid", heldText, "TX-1"}), 0);
    EXPECT_EQ(call("payouts", json::object(), farmed).body["payouts"][0]["state"], "paid");

    // Rejected, its coins come back.
    EXPECT_EQ(admin({"reject", std::to_string(sharedId), "terms-breach"}), 0);
    EXPECT_EQ(call("wallet", json::object(), copycat).body["balance"], 10000);
    EXPECT_EQ(call("payouts", json::object(), copycat).body["payouts"][0]["state"], "rejected");
    EXPECT_EQ(adminJson({"review"}).size(), 1u);  // the referrer's, still waiting
}

}  // namespace
}  // namespace wiretest
