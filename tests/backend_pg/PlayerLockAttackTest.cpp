// A player's calls on PostgreSQL hold the player's wallet row locked instead of running
// SERIALIZABLE. What that lock alone must keep safe, tried the way a script would: one account's
// token, served ad, operation id and coins used from many connections at once, over two instances
// on one database.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "PgDatabases.h"
#include "ServerProcess.h"

namespace backend::test {
namespace {

using nlohmann::json;
using wiretest::Answer;
using wiretest::Caller;

constexpr int burst = 32;

class PlayerLockAttack : public ::testing::Test {
  protected:
    void SetUp() override {
        json settings = {{"databaseUrl", freshDatabase()},
                         {"connections", 8},
                         {"quotas", {{"requestsPerSecond", 0}}},
                         {"economy", {{"adMinimumViewMs", 0}}}};
        a = std::make_unique<wiretest::ServerProcess>(dirA.path(), settings);
        b = std::make_unique<wiretest::ServerProcess>(dirB.path(), settings);
        a->start();
        auto key = std::filesystem::path("identity") / "signing-key.pem";
        std::filesystem::create_directories(b->dataDir() / "identity");
        std::filesystem::copy_file(a->dataDir() / key, b->dataDir() / key);
        b->start();
        Caller c(a->baseUrl());
        auto created = c.post("/v1/accounts", {{"email", email}, {"password", "secret1"}});
        ASSERT_EQ(created.status, 200) << created.body.dump();
        token = created.body["token"];
        std::string out;
        ASSERT_EQ(a->admin({"mark-verified", email}, &out), 0) << out;
    }

    std::string url(int i) const { return (i % 2 == 0 ? a : b)->baseUrl(); }

    // `call(i)` from `burst` connections at once, half of them at each instance.
    std::vector<Answer> atOnce(const std::function<Answer(Caller&, int)>& call) {
        std::vector<Answer> answers(burst);
        std::vector<std::unique_ptr<Caller>> callers;
        for (int i = 0; i < burst; ++i)
            callers.push_back(std::make_unique<Caller>(url(i)));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < burst; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < burst)
                    std::this_thread::yield();
                answers[static_cast<std::size_t>(i)] = call(*callers[static_cast<std::size_t>(i)], i);
            });
        for (auto& t : threads)
            t.join();
        return answers;
    }

    std::string servedAd() {
        auto served = Caller(a->baseUrl()).call("adServe", {{"unit", "Rewarded_Android"}}, token);
        EXPECT_EQ(served.status, 200) << served.body.dump();
        return served.body.value("adId", "");
    }

    std::string completionToken() {
        auto done =
            Caller(b->baseUrl())
                .call("adComplete", {{"op", fmt::format("ad-{}", ++ops)}, {"adId", servedAd()}}, token);
        EXPECT_EQ(done.status, 200) << done.body.dump();
        return done.body.value("token", "");
    }

    json ledger() {
        std::string out;
        EXPECT_EQ(a->admin({"ledger", email}, &out), 0) << out;
        return json::parse(out, nullptr, false);
    }

    // Every entry starts where the one before it ended, and the balance is where the last one did.
    static void expectBooksHold(const json& books) {
        std::int64_t balance = 0;
        for (const auto& e : books["entries"]) {
            balance += e["amount"].get<std::int64_t>();
            EXPECT_EQ(e["balanceAfter"].get<std::int64_t>(), balance) << e.dump();
            EXPECT_GE(balance, 0) << e.dump();
        }
        EXPECT_EQ(books["balance"].get<std::int64_t>(), balance);
    }

    static int count(const json& books, const std::string& kind) {
        int n = 0;
        for (const auto& e : books["entries"])
            n += e["kind"] == kind ? 1 : 0;
        return n;
    }

    const std::string email = "burst@lock.example";
    std::string token;
    int ops = 0;
    wiretest::TempDir dirA, dirB;
    std::unique_ptr<wiretest::ServerProcess> a, b;
};

TEST_F(PlayerLockAttack, ATokenAdAndOperationIdUsedFromManyConnectionsAtOnceCountOnce) {
    // One completion token, a spin with an operation id of its own on every connection: one wins.
    const std::string spent = completionToken();
    auto spins = atOnce([&](Caller& c, int i) {
        return c.call("spinWheel", {{"op", fmt::format("spin-{}", i)}, {"token", spent}}, token);
    });
    int won = 0;
    for (const auto& s : spins) {
        EXPECT_TRUE(s.status == 200 || s.status == 403) << s.status << " " << s.body.dump();
        won += s.status == 200 ? 1 : 0;
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(count(ledger(), "wheel-win"), 1);

    // One operation id on every connection: every caller gets the first reply, booked once.
    const std::string again = completionToken();
    auto retries = atOnce([&](Caller& c, int) {
        return c.call("spinWheel", {{"op", "one-spin"}, {"token", again}}, token);
    });
    for (const auto& r : retries) {
        ASSERT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(r.body, retries.front().body);
    }
    EXPECT_EQ(count(ledger(), "wheel-win"), 2);

    // One served ad completed from every connection: one completion token.
    const std::string ad = servedAd();
    auto completions = atOnce([&](Caller& c, int i) {
        return c.call("adComplete", {{"op", fmt::format("done-{}", i)}, {"adId", ad}}, token);
    });
    int tokens = 0;
    for (const auto& d : completions) {
        EXPECT_TRUE(d.status == 200 || d.status == 403) << d.status << " " << d.body.dump();
        tokens += d.status == 200 && d.body.contains("token") ? 1 : 0;
    }
    EXPECT_EQ(tokens, 1);
    expectBooksHold(ledger());
}

TEST_F(PlayerLockAttack, BetsFromManyConnectionsAtOnceNeverSpendCoinsTwice) {
    std::string out;
    ASSERT_EQ(a->admin({"adjust", email, "100", "stake"}, &out), 0) << out;
    // Enough for at most three stakes of 30 before any win; every bet is answered, none overdraws.
    for (int round = 0; round < 3; ++round) {
        auto bets = atOnce([&](Caller& c, int i) {
            return c.call(
                "betHighLow",
                {{"op", fmt::format("bet-{}-{}", round, i)}, {"stake", 30}, {"choice", 1}, {"multiplier", 2}},
                token);
        });
        for (const auto& bet : bets)
            ASSERT_EQ(bet.status, 200) << bet.body.dump();
    }
    auto books = ledger();
    expectBooksHold(books);
    // Each stake was taken once for the bet that answered it and every win follows its stake.
    EXPECT_GE(count(books, "highlow-stake"), 3);
    EXPECT_LE(count(books, "highlow-win"), count(books, "highlow-stake"));
}

}  // namespace
}  // namespace backend::test
