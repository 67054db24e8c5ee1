// Wall-clock steps of a server process, made with libfaketime (steps of the wall clock only: the
// steady clock runs on, as it does when an operator or a broken time service steps a real clock).
// Steps of plus or minus 73 hours, and one past the session lifetime, let no second cashout through
// inside the waiting period, move its end neither way, expire no session or ID token early and
// keep an ad's minimum viewing time; nor does a restart on a wall clock gone back. Two instances on one PostgreSQL database whose wall clocks
// are minutes apart agree on the waiting period.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/Sanitizers.h"
#include "FaultSupport.h"
#include "FunctionCaller.h"
#include "ServerProcess.h"

namespace faulttest {
namespace {

using namespace std::chrono_literals;

std::filesystem::path libfaketime() {
    for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                                  "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                                  "/usr/lib/faketime/libfaketimeMT.so.1"})
        if (std::filesystem::exists(candidate))
            return candidate;
    return {};
}

// A sanitized server cannot run under libfaketime: the sanitizer's runtime reads the clock before
// libfaketime is ready and the server never starts. The release build runs these tests.
#if defined(REWARDS_ADDRESS_SANITIZER) || defined(REWARDS_THREAD_SANITIZER)
#define SKIP_WITHOUT_FAKETIME() GTEST_SKIP() << "libfaketime cannot be preloaded into a sanitized server"
#else
#define SKIP_WITHOUT_FAKETIME()                                                            \
    if (libfaketime().empty())                                                             \
    GTEST_SKIP() << "libfaketime is not installed (scripts/setup installs it)"
#endif

// The server's wall clock follows what `file` says ("+73h", "-2h", ...), read at every call.
std::vector<std::string> steppedBy(const std::filesystem::path& file) {
    return {"/usr/bin/env", "FAKETIME_TIMESTAMP_FILE=" + file.string(), "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "LD_PRELOAD=" + libfaketime().string()};
}

// A wall clock `offset` ("-5m") off from this machine's.
std::vector<std::string> offBy(const std::string& offset) {
    return {"/usr/bin/env", "FAKETIME=" + offset, "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "LD_PRELOAD=" + libfaketime().string()};
}

void step(const std::filesystem::path& file, const std::string& offset) {
    std::ofstream(file, std::ios::trunc) << offset << "\n";
}

struct Player {
    wiretest::Caller caller;
    std::string token;
    std::string email;

    Player(const std::string& url, const std::string& token, std::string email)
        : caller(url), token(token), email(std::move(email)) {}

    // Watches `count` ads one after the other (a later ad ends an earlier one still open): each is
    // served, its viewing time waited out, and completed.
    void watchAds(int count, std::chrono::milliseconds viewing, const std::string& tag) {
        for (int i = 0; i < count; ++i) {
            auto served = caller.call("adServe", {{"unit", "wheel"}}, token);
            ASSERT_EQ(served.status, 200) << served.body.dump();
            std::this_thread::sleep_for(viewing + 200ms);
            auto done = caller.call("adComplete", {{"op", fmt::format("{}-{}", tag, i)}, {"adId", served.body["adId"]}},
                                    token);
            ASSERT_EQ(done.status, 200) << done.body.dump();
            ASSERT_TRUE(done.body.contains("token")) << done.body.dump();
        }
    }

    nlohmann::json cashout(const std::string& op, std::int64_t coins) {
        auto a = caller.call("getsmth",
                             {{"coins", coins},
                              {"email", "pay@clock.example"},
                              {"adswatched", 3},
                              {"extracoins", 0},
                              {"op", op}},
                             token);
        EXPECT_EQ(a.status, 200) << a.body.dump();
        return a.body;
    }
};

std::string signUp(const std::string& url, const std::string& email) {
    wiretest::Caller c(url);
    auto a = c.post("/v1/accounts", {{"email", email}, {"password", "clock password"}});
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body["token"].get<std::string>();
}

TEST(ClockStep, StepsOfTheWallClockBendNoWaitLifetimeOrViewingTime) {
    SKIP_WITHOUT_FAKETIME();
    wiretest::TempDir dir;
    const auto offset = dir.path() / "faketime";
    step(offset, "+0");
    wiretest::ServerProcess server(
        dir.path(), {{"quotas", {{"requestsPerSecond", 0}}}, {"economy", {{"adMinimumViewMs", 600}}}});
    server.runUnder(steppedBy(offset));
    server.start();
    const std::string email = "clock@clock.example";
    Player player(server.baseUrl(), signUp(server.baseUrl(), email), email);
    ASSERT_EQ(server.admin({"mark-verified", email}), 0);
    ASSERT_EQ(server.admin({"adjust", email, "20000", "clock test"}), 0);
    // An ID token of the built-in provider, issued before the steps.
    wiretest::Caller provider(server.baseUrl());
    ASSERT_EQ(provider
                  .post("/identity/accounts",
                        {{"email", "id@clock.example"}, {"displayName", "Id"}, {"password", "id password"}})
                  .status,
              200);
    auto idToken = provider.post("/identity/token", {{"email", "id@clock.example"}, {"password", "id password"}});
    ASSERT_EQ(idToken.status, 200) << idToken.body.dump();

    // An ad served, then a step forward: its viewing time has not passed on the service's clock.
    auto served = player.caller.call("adServe", {{"unit", "wheel"}}, player.token);
    ASSERT_EQ(served.status, 200);
    step(offset, "+73h");
    auto early = player.caller.call("adComplete", {{"op", "early"}, {"adId", served.body["adId"]}}, player.token);
    EXPECT_NE(early.body.dump().find("before its minimum viewing time"), std::string::npos)
        << "a forward step ended an ad's viewing time, or its serving: " << early.body.dump();
    // A step back while ads are watched: they complete after their real viewing time.
    step(offset, "-2h");
    player.watchAds(3, 600ms, "first");
    auto first = player.cashout("c1", 20000);
    ASSERT_TRUE(first.contains("amount")) << first.dump() << server.log();

    // An operator's command on a host whose wall clock is 73 hours ahead books at the server's time.
    {
        const std::string command = fmt::format(
            "env FAKETIME=+73h FAKETIME_DONT_FAKE_MONOTONIC=1 LD_PRELOAD={} {} --config {} admin adjust {} 20000 "
            "'clock test' > {} 2>&1",
            libfaketime().string(), wiretest::serverBinary().string(), (dir.path() / "server.json").string(), email,
            (dir.path() / "admin.out").string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string out;
        ASSERT_EQ(server.admin({"ledger", email}, &out), 0) << out;
        const auto entries = nlohmann::json::parse(out)["entries"];
        const std::string at = entries.back()["at"].get<std::string>();
        const auto today = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        EXPECT_EQ(at.substr(0, 10), fmt::format("{:%Y-%m-%d}", fmt::gmtime(today))) << entries.back().dump();
    }
    player.watchAds(3, 600ms, "second");
    std::string waitMessage;
    int attempt = 0;
    for (const char* offsetNow : {"+73h", "-73h", "+0", "+200h", "-73h"}) {
        step(offset, offsetNow);
        auto again = player.cashout(fmt::format("again-{}", ++attempt), 20000);
        ASSERT_TRUE(again.contains("error")) << "a second cashout went through at " << offsetNow << ": "
                                             << again.dump();
        const std::string message = again["error"].get<std::string>();
        EXPECT_EQ(message.rfind("You have to wait till", 0), 0u) << offsetNow << ": " << message;
        if (waitMessage.empty())
            waitMessage = message;
        EXPECT_EQ(message, waitMessage) << "the end of the waiting period moved with a step to " << offsetNow;

        // The session of before the steps, and the ID token of before them, still work.
        auto me = player.caller.post("/v1/accounts/me/profile", {{"displayName", "Clock"}}, player.token);
        EXPECT_EQ(me.status, 200) << offsetNow << ": " << me.body.dump();
        auto signIn = provider.post("/v1/sessions/id-token", {{"idToken", idToken.body["idToken"]}});
        EXPECT_EQ(signIn.status, 200) << offsetNow << ": " << signIn.body.dump();
    }
    // A restart on a wall clock gone back goes on from the time the database had seen.
    ASSERT_EQ(server.stop(), 0) << server.log();
    step(offset, "-73h");
    server.start(server.port());
    auto afterRestart = player.cashout("after-restart", 20000);
    EXPECT_EQ(afterRestart.value("error", ""), waitMessage) << afterRestart.dump();
    auto session = player.caller.post("/v1/sessions/password", {{"email", email}, {"password", "clock password"}});
    ASSERT_EQ(session.status, 200) << session.body.dump();
    const auto realNow = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    EXPECT_NEAR(session.body["expiresAt"].get<double>(), static_cast<double>(realNow + 7 * 24 * 3600), 60.0)
        << "the restarted server's time went back with its wall clock";
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST(ClockStep, TwoInstancesWhoseClocksAreMinutesApartAgreeOnTheWait) {
    SKIP_WITHOUT_FAKETIME();
    wiretest::TempDir dirA, dirB;
    nlohmann::json settings = onPostgres();
    settings["quotas"] = {{"requestsPerSecond", 0}};
    settings["economy"] = {{"adMinimumViewMs", 0}};
    settings["cashout"] = {{"waitingDays", 10.0 / (24 * 60)}};  // ten minutes
    wiretest::ServerProcess behind(dirA.path(), settings), ahead(dirB.path(), settings);
    behind.runUnder(offBy("-6m"));
    ahead.runUnder(offBy("+6m"));
    behind.start();
    ahead.start();
    const std::string email = "two@clock.example";
    const std::string token = signUp(behind.baseUrl(), email);
    ASSERT_EQ(behind.admin({"mark-verified", email}), 0);
    ASSERT_EQ(behind.admin({"adjust", email, "20000", "clock test"}), 0);
    Player atBehind(behind.baseUrl(), token, email), atAhead(ahead.baseUrl(), token, email);
    atBehind.watchAds(3, 0ms, "first");
    auto first = atBehind.cashout("c1", 20000);
    ASSERT_TRUE(first.contains("amount")) << first.dump();

    ASSERT_EQ(behind.admin({"adjust", email, "20000", "clock test"}), 0);
    atAhead.watchAds(3, 0ms, "second");
    // Twelve minutes apart, each instance's own clock would see the ten minutes passed at the other.
    auto fromAhead = atAhead.cashout("c2", 20000);
    auto fromBehind = atBehind.cashout("c3", 20000);
    ASSERT_TRUE(fromAhead.contains("error")) << "the instance ahead let a second cashout through: "
                                             << fromAhead.dump();
    ASSERT_TRUE(fromBehind.contains("error")) << fromBehind.dump();
    EXPECT_EQ(fromAhead["error"], fromBehind["error"]);
    EXPECT_EQ(fromAhead["error"].get<std::string>().rfind("You have to wait till", 0), 0u) << fromAhead.dump();
    EXPECT_EQ(behind.stop(), 0) << behind.log();
    EXPECT_EQ(ahead.stop(), 0) << ahead.log();
}

}  // namespace
}  // namespace faulttest
