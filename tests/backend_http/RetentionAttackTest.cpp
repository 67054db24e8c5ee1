// An account calling at its full allowed rate over HTTP, every call leaving a row behind (served
// ads, tokens, operation replies, new seeds, refused cashouts): with the sweep running, what it
// holds stays within its bounds and within the tree's byte quota, while the ledger keeps growing.
// Shortened here (seconds, small bounds); bench/retention runs it for as long as asked.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "ServerProcess.h"

namespace wiretest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int repliesKept = 20;
constexpr int refusedKept = 5;
constexpr int sweepMs = 300;
constexpr int requestsPerSecond = 10;

TEST(RetentionAttack, AnAccountAtItsAllowedRateStaysWithinItsBounds) {
    TempDir dir;
    ServerProcess server{dir.path(),
                         {{"economy", {{"adMinimumViewMs", 50}}},
                          {"quotas", {{"requestsPerSecond", requestsPerSecond}, {"requestBurst", 10}}},
                          {"retention",
                           {{"repliesPerAccount", repliesKept},
                            {"refusedDecisionsPerAccount", refusedKept},
                            {"sweepIntervalMs", sweepMs}}}}};
    server.start();
    Caller caller(server.baseUrl());
    auto created = caller.post("/v1/accounts", {{"email", "script@rows.example"}, {"password", "secret1"}});
    ASSERT_EQ(created.status, 200);
    const std::string token = created.body["token"];
    std::string out;
    ASSERT_EQ(server.admin({"mark-verified", "script@rows.example"}, &out), 0) << out;

    auto held = [&] {
        std::string text;
        EXPECT_EQ(server.admin({"rows", "script@rows.example"}, &text), 0) << text;
        return json::parse(text, nullptr, false);
    };
    // Paced at the allowed rate; a 429 is waited out as a script would.
    auto next = Clock::now();
    int ops = 0, refused = 0;
    auto call = [&](const std::string& fn, json data) {
        for (;;) {
            std::this_thread::sleep_until(next);
            next = std::max(next + std::chrono::milliseconds(1000 / requestsPerSecond), Clock::now());
            auto a = caller.call(fn, data, token);
            if (a.status != 429)
                return a;
            ++refused;
        }
    };
    const auto end = Clock::now() + std::chrono::seconds(6);
    std::int64_t spins = 0;
    std::int64_t peakOperations = 0;
    // At least six seconds, and long enough for far more replies than are kept on a slow build.
    const auto cap = Clock::now() + std::chrono::seconds(60);
    while ((Clock::now() < end || ops <= 3 * repliesKept) && Clock::now() < cap) {
        auto served = call("adServe", {{"unit", "Rewarded_Android"}});
        // The viewing time counts from the serve's commit, which a loaded writer may make later
        // than the pace alone allows for.
        std::this_thread::sleep_for(std::chrono::milliseconds(served.body.value("minimumViewMillis", 0)));
        auto done = call("adComplete", {{"op", fmt::format("a{}", ++ops)}, {"adId", served.body["adId"]}});
        ASSERT_EQ(done.status, 200) << done.body.dump();
        auto spun = call("spinWheel", {{"op", fmt::format("s{}", ++ops)}, {"token", done.body["token"]}});
        ASSERT_EQ(spun.status, 200) << spun.body.dump();
        ++spins;
        call("rotateSeed", {{"op", fmt::format("r{}", ++ops)}});
        call("getsmth", {{"coins", spun.body["balance"]},
                         {"email", "x@pay.example"},
                         {"adswatched", 3},
                         {"extracoins", 0},
                         {"op", fmt::format("c{}", ++ops)}});
        call("adServe", {{"unit", "Rewarded_Android"}});  // left open, then ended by the next one
        if (spins % 4 == 0)
            peakOperations = std::max<std::int64_t>(peakOperations, held()["operations"]["rows"]);
    }
    EXPECT_GT(ops, 2 * repliesKept);  // far more replies than are kept
    // Between two sweeps an account adds at most its rate times the interval (and the look above).
    const int slack = requestsPerSecond * (2 * sweepMs + 1000) / 1000;
    EXPECT_LE(peakOperations, repliesKept + slack);

    std::this_thread::sleep_for(std::chrono::milliseconds(3 * sweepMs));
    const json after = held();
    EXPECT_LE(after["operations"]["rows"], repliesKept) << after.dump();
    EXPECT_LE(after["cashout_decisions"]["rows"], refusedKept) << after.dump();
    EXPECT_LE(after["draw_seeds"]["rows"], spins + 1)
        << after.dump();  // each drawn under, and the one in use
    EXPECT_LE(after["grants"]["rows"], 2) << after.dump();  // the one ad in flight (and its token)
    EXPECT_EQ(after["ledger"]["rows"], spins);  // kept, every one
    std::int64_t bytes = 0;
    for (const char* table : {"operations", "grants", "cashout_decisions", "tree", "sessions"})
        bytes += after[table]["bytes"].get<std::int64_t>();
    EXPECT_LE(bytes, 128 * 1024) << after.dump();
    std::cout << "calls " << ops << ", refused 429 " << refused << ", held " << after.dump() << "\n";
}

}  // namespace
}  // namespace wiretest
