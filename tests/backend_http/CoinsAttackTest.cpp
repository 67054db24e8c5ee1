// The coins as an attacker meets them: scripted requests to a real rewards-server process on
// loopback, with no app in between. Claims the ledger does not back, forged cashout records,
// replayed or borrowed ad tokens, and floods of the same cashout all fail.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "ServerProcess.h"

namespace wiretest {
namespace {

using nlohmann::json;

class CoinsAttack : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }

    // A new account, verified by the operators, with `ads` watched through the server.
    std::string player(const std::string& email, int ads = 3, bool verified = true) {
        Caller c(server.baseUrl());
        auto created = c.post("/v1/accounts", {{"email", email}, {"password", "secret1"}});
        EXPECT_EQ(created.status, 200) << created.body.dump();
        const std::string token = created.body["token"];
        if (verified) {
            std::string out;
            EXPECT_EQ(server.admin({"mark-verified", email}, &out), 0) << out;
        }
        for (int i = 0; i < ads; ++i)
            spin(token, adToken(token));
        return token;
    }

    std::string adToken(const std::string& token) {
        Caller c(server.baseUrl());
        auto served = c.call("adServe", {{"unit", "Rewarded_Android"}}, token);
        EXPECT_EQ(served.status, 200) << served.body.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(minimumViewMs + 20));
        auto done = c.call("adComplete",
                           {{"op", "ad-" + std::to_string(++ops)}, {"adId", served.body["adId"]}}, token);
        EXPECT_EQ(done.status, 200) << done.body.dump();
        return done.body.value("token", "");
    }

    Answer spin(const std::string& token, const std::string& adTokenText) {
        return Caller(server.baseUrl())
            .call("spinWheel", {{"op", "spin-" + std::to_string(++ops)}, {"token", adTokenText}}, token);
    }

    json ledger(const std::string& email) {
        std::string out;
        EXPECT_EQ(server.admin({"ledger", email}, &out), 0) << out;
        return json::parse(out, nullptr, false);
    }

    void give(const std::string& email, int coins) {
        std::string out;
        ASSERT_EQ(server.admin({"adjust", email, std::to_string(coins), "test balance"}, &out), 0) << out;
    }

    static json cashout(std::int64_t coins, const std::string& op = {}) {
        json r = {{"coins", coins}, {"email", "pay@wallet.example"}, {"adswatched", 3}, {"extracoins", 0}};
        if (!op.empty())
            r["op"] = op;
        return r;
    }

    static constexpr int minimumViewMs = 200;
    std::atomic<int> ops{0};
    TempDir dir;
    ServerProcess server{dir.path(),
                         {{"cashout", {{"onLedger", true}}},
                          {"economy", {{"adMinimumViewMs", minimumViewMs}}},
                          // The attacks here are about the books: let their bursts through the request rate.
                          {"quotas", {{"requestsPerSecond", 0}}}}};
};

TEST_F(CoinsAttack, ClaimsTheLedgerDoesNotBackAreNeverGranted) {
    const std::string token = player("three@spins.example");
    Caller c(server.baseUrl());
    // Three honest spins, then a claim of the largest 32-bit balance.
    EXPECT_EQ(c.call("getsmth", cashout(2147483647), token).body, (json{{"ch", true}}));
    // After "ch" the same account stays flagged, whatever it claims next.
    const std::int64_t real = ledger("three@spins.example")["balance"];
    EXPECT_EQ(c.call("getsmth", cashout(real), token).body, (json{{"ch", true}}));
    // An unverified account's claim gets nothing either.
    const std::string unverified = player("unverified@spins.example", 0, false);
    auto reply = c.call("getsmth", cashout(2147483647), unverified);
    EXPECT_EQ(reply.status, 403) << reply.body.dump();
    EXPECT_FALSE(reply.body.contains("amount")) << reply.body.dump();
    std::string out;
    ASSERT_EQ(server.admin({"read", "Withdraw"}, &out), 0);
    EXPECT_EQ(json::parse(out), nullptr) << out;
}

TEST_F(CoinsAttack, ForgedWithdrawRecordsAreRefused) {
    const std::string token = player("forger@spins.example", 0);
    Caller c(server.baseUrl());
    const json record = {{"Coins", 1000000},
                         {"CoinsFromRef", 0},
                         {"AdsWatched", 3},
                         {"CashoutDate", "01/01/2026 00:00:00"},
                         {"DisplayName", "F"},
                         {"WithdrawEmail", "f@wallet.example"},
                         {"UserEmail", "forger@spins.example"},
                         {"CoinsFromPoll", 0},
                         {"AmountEur", "100.00"},
                         {"AmountBtc", "0.01"}};
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        std::string key = "-MyOwnKey" + std::to_string(i);
        if (i % 2 == 0)
            key =
                c.post("/v1/database/new-key", {{"path", "Withdraw"}}, token).body["key"].get<std::string>();
        auto a =
            c.post("/v1/database/set-raw", {{"path", "Withdraw/" + key}, {"json", record.dump()}}, token);
        refused += a.status == 403;
    }
    EXPECT_EQ(refused, 200);
    std::string out;
    ASSERT_EQ(server.admin({"read", "Withdraw"}, &out), 0);
    EXPECT_EQ(json::parse(out), nullptr) << out;
}

TEST_F(CoinsAttack, AdTokensAreOneTimeAndTheirPlayersOwn) {
    const std::string ann = player("ann@spins.example", 0);
    const std::string bob = player("bob@spins.example", 0);
    Caller c(server.baseUrl());
    // Closing an ad at once does not complete it.
    auto served = c.call("adServe", {{"unit", "Interstitial_Android"}}, ann);
    auto early = c.call("adComplete", {{"op", "early"}, {"adId", served.body["adId"]}}, ann);
    EXPECT_EQ(early.status, 403) << early.body.dump();
    const std::string token = adToken(ann);
    EXPECT_EQ(spin(bob, token).status, 403);  // borrowed
    EXPECT_EQ(spin(ann, token).status, 200);
    EXPECT_EQ(spin(ann, token).status, 403);  // replayed
    EXPECT_EQ(spin(ann, "made-up-token").status, 403);
    EXPECT_EQ(ledger("ann@spins.example")["entries"].size(), 1u);
    EXPECT_EQ(ledger("bob@spins.example")["entries"].size(), 0u);
}

TEST_F(CoinsAttack, ASecondAccountCannotMintCoinsThroughReferrals) {
    // The victim's code, and an attacker's second account that enters it.
    const std::string victim = player("victim@spins.example", 0);
    Caller c(server.baseUrl());
    ASSERT_EQ(c.post("/v1/database/set", {{"path", "Codes/VIC123/Email"}, {"value", "victim@spins.example"}},
                     victim)
                  .status,
              200);
    const std::string mule = player("mule@spins.example", 15);
    // Spaces around a pasted code and its letter case do not matter; spaces inside do.
    EXPECT_EQ(c.call("enterReferralCode", {{"op", "e0"}, {"code", "VIC 123"}}, mule).body["error"],
              "There's no user with VIC 123 code");
    EXPECT_EQ(c.call("enterReferralCode", {{"op", "e1"}, {"code", " vic123\n"}}, mule).body["bonus"], 500);
    EXPECT_EQ(c.call("enterReferralCode", {{"op", "e2"}, {"code", "VIC123"}}, mule).body["error"],
              "You have already entered a referral code.");
    // Hand-overs flooded with fresh operation ids: only what the server computed is ever paid.
    std::int64_t shares = 0;
    for (int i = 0; i < 50; ++i)
        shares += c.call("handOverReferral", {{"op", fmt::format("h{}", i)}}, mule).body.value("share", 0);
    auto collected = c.call("collectReferrals", {{"op", "c1"}}, victim).body;
    EXPECT_EQ(collected["collected"], shares);
    EXPECT_LE(shares, 300 + 15 * 100 / 20 + 1);  // the bonus plus 5% of at most 15 spins
    EXPECT_EQ(c.call("collectReferrals", {{"op", "c2"}}, victim).body["collected"], 0);
    // A collection by the mule of its own "shares" finds none.
    EXPECT_EQ(c.call("collectReferrals", {{"op", "c3"}}, mule).body["collected"], 0);

    // The victim sees its friend: the ads toward the hand-over and every coin handed over. Another
    // account, whatever it sends, reads only its own (none), and no session reads nothing.
    auto friends = c.call("referralFriends", {{"uid", "ignored"}}, victim);
    ASSERT_EQ(friends.status, 200) << friends.body.dump();
    ASSERT_EQ(friends.body["friends"].size(), 1u) << friends.body.dump();
    const json& mate = friends.body["friends"][0];
    EXPECT_EQ(mate["adsWatched"], 15);
    EXPECT_EQ(mate["adsNeeded"], 15);
    EXPECT_EQ(mate["coins"], shares);
    EXPECT_GT(mate["joinedMs"].get<std::int64_t>(), 0);
    EXPECT_FALSE(mate.contains("uid"));
    EXPECT_EQ(c.call("referralFriends", {{"uid", "victim"}, {"referrer", "victim@spins.example"}}, mule)
                  .body["friends"],
              json::array());
    auto anonymous = c.call("referralFriends", json::object(), "");
    EXPECT_EQ(anonymous.status, 401) << anonymous.body.dump();
    EXPECT_FALSE(anonymous.body.contains("friends"));
}

TEST_F(CoinsAttack, NoAccountWritesIntoAnotherPlayersCodeNode) {
    const std::string victim = player("owner@spins.example", 0);
    const std::string attacker = player("writer@spins.example", 0);
    Caller c(server.baseUrl());
    ASSERT_EQ(
        c.post("/v1/database/set", {{"path", "Codes/OWN456/Email"}, {"value", "owner@spins.example"}}, victim)
            .status,
        200);
    const json before = c.post("/v1/database/read", {{"path", "Codes/OWN456"}}, victim).body;
    struct Case {
        const char* what;
        const std::string& token;
        const char* route;
        json body;
    };
    // The channel older apps paid referral coins through, in every form a script might try; the
    // owner has no use for a number there either (it would read as coins to an old app).
    for (const Case& w : {
             Case{"a number from another account",
                  attacker,
                  "/v1/database/set",
                  {{"path", "Codes/OWN456/ATK123"}, {"value", 1000000}}},
             Case{"zero from another account",
                  attacker,
                  "/v1/database/set",
                  {{"path", "Codes/OWN456/ATK124"}, {"value", 0}}},
             Case{"raw JSON from another account",
                  attacker,
                  "/v1/database/set-raw",
                  {{"path", "Codes/OWN456/ATK125"}, {"json", "2147483647"}}},
             Case{"a number from the owner",
                  victim,
                  "/v1/database/set",
                  {{"path", "Codes/OWN456/ATK126"}, {"value", 5}}},
         }) {
        Answer a = c.post(w.route, w.body, w.token);
        EXPECT_EQ(a.status, 403) << w.what << ": " << a.body.dump();
        EXPECT_EQ(a.body["error"]["status"], "permission-denied") << w.what << ": " << a.body.dump();
    }
    EXPECT_EQ(c.post("/v1/database/read", {{"path", "Codes/OWN456"}}, victim).body, before);
    EXPECT_EQ(before["value"].size(), 1u) << before.dump();
}

TEST_F(CoinsAttack, AHundredConcurrentCashoutsGrantAtMostOnce) {
    struct Round {
        const char* email;
        bool sameOperation;
    };
    for (const Round& round : {Round{"same@spins.example", true}, Round{"many@spins.example", false}}) {
        const std::string token = player(round.email);
        give(round.email, 20000);
        const std::int64_t balance = ledger(round.email)["balance"];
        std::atomic<int> granted{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 100; ++i) {
            threads.emplace_back([&, i] {
                Caller c(server.baseUrl());
                auto a = c.call("getsmth",
                                cashout(balance, round.sameOperation ? "one-op" : "op-" + std::to_string(i)),
                                token);
                if (a.status == 200 && a.body.contains("amount"))
                    ++granted;
            });
        }
        for (auto& t : threads)
            t.join();
        auto books = ledger(round.email);
        std::int64_t reserved = 0;
        for (const auto& e : books["entries"])
            if (e["kind"] == "cashout-reserved")
                reserved -= e["amount"].get<std::int64_t>();
        // One grant is booked either way. With one operation id every caller gets its reply; with
        // many, the calls after it ask for what the grant reserved, with nothing booked since, and
        // are answered as it was, not flagged.
        EXPECT_EQ(granted.load(), 100) << round.email;
        EXPECT_FALSE(books["flagged"].get<bool>()) << round.email;
        EXPECT_EQ(reserved, balance) << round.email;
        EXPECT_EQ(books["balance"], 0) << round.email;
    }
    std::string out;
    ASSERT_EQ(server.admin({"read", "Withdraw"}, &out), 0);
    EXPECT_EQ(json::parse(out).size(), 2u) << out;
}

}  // namespace
}  // namespace wiretest
