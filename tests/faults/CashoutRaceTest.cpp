// One account fires 100 identical cashout requests at once, spread over two rewards-server instances
// on one database: exactly one is granted and booked; the grant reserves the whole balance, so every
// other one asks for what that grant reserved, with nothing booked since, and gets the grant's reply
// without a decision of its own: the player is not flagged.
#include <gtest/gtest.h>

#include "FaultSupport.h"
#include "ServerProcess.h"
#include "WireTestSupport.h"

namespace faulttest {
namespace {

using wiretest::resultOf;

// Sends one cashout request many times over from ten clients, then tallies the replies and the
// stored decisions. Each Engine parameter supplies the settings, which both servers share. The
// account has to be verified, credited and have its ads completed before the first cashout call.
// The calls are all issued before the first is awaited, so that they overlap, and the decisions
// are listed only after the last reply is in.
class CashoutRace : public ::testing::TestWithParam<Engine> {};

TEST_P(CashoutRace, OneOfAHundredIdenticalRequestsIsGranted) {
    wiretest::TempDir shared, dirA, dirB;
    nlohmann::json settings = GetParam().settings();
    if (!settings.contains("databaseUrl"))
        settings["databaseUrl"] = "sqlite:" + (shared.path() / "backend.sqlite3").string();
    settings["http"] = {{"threads", 64}};
    settings["connections"] = 8;
    // One account sends a hundred calls at once: far past a player's request rate.
    settings["quotas"] = {{"requestsPerSecond", 0}};
    settings["economy"] = {{"adMinimumViewMs", 0}};  // the three ads of a cashout, without waiting
    wiretest::ServerProcess a(dirA.path(), settings), b(dirB.path(), settings);
    a.start();
    b.start();

    constexpr int apps = 10, callsPerApp = 10;
    std::vector<std::unique_ptr<adapters::HttpBackendApp>> clients;
    for (int i = 0; i < apps; ++i) {
        clients.push_back(
            std::make_unique<adapters::HttpBackendApp>(at((i % 2 ? b : a).baseUrl(), callsPerApp)));
        auto& auth = clients.back()->DefaultAuth();
        if (i == 0) {
            resultOf(auth.CreateAccount("racer@race.example", "secret one"));
            std::string out;
            ASSERT_EQ(a.admin({"mark-verified", "racer@race.example"}, &out), 0) << out;
        } else
            resultOf(auth.SignInWithPassword("racer@race.example", "secret one"));
    }

    std::string out;
    ASSERT_EQ(a.admin({"adjust", "racer@race.example", "20000", "race coins"}, &out), 0) << out;
    auto& functions = clients[0]->DefaultFunctions();
    for (int i = 0; i < 3; ++i) {
        auto ad = resultOf(functions.Call("adServe", {{"unit", std::string("wheel")}}));
        resultOf(functions.Call("adComplete", {{"op", "ad-" + std::to_string(i)}, {"adId", ad["adId"]}}));
    }

    const platform::FunctionData request = {{"coins", int64_t{20000}},
                                            {"email", std::string("pay@race.example")},
                                            {"adswatched", int64_t{3}},
                                            {"extracoins", int64_t{0}}};
    std::vector<base::Task<platform::FunctionData>> calls;
    for (int round = 0; round < callsPerApp; ++round) {
        for (auto& c : clients)
            calls.push_back(c->DefaultFunctions().Call("getsmth", request));
    }
    int granted = 0, claimedTooMuch = 0;
    for (auto& call : calls) {
        wiretest::settled(call);
        ASSERT_TRUE(call.IsCompleted()) << call.Error() << "\n" << a.log() << b.log();
        auto reply = call.Result();
        if (reply.count("amount"))
            ++granted;
        else if (reply.count("ch"))
            ++claimedTooMuch;
        else
            ADD_FAILURE() << "unexpected reply: "
                          << (reply.count("error") ? platform::FunctionValueText(reply["error"])
                                                   : "no error");
    }
    EXPECT_EQ(granted, apps * callsPerApp);
    EXPECT_EQ(claimedTooMuch, 0);

    ASSERT_EQ(a.admin({"cashouts", "--limit", "1000"}, &out), 0) << out;
    auto decisions = nlohmann::json::parse(out);
    ASSERT_TRUE(decisions.is_array()) << out.substr(0, 500);
    EXPECT_EQ(decisions.size(), 1u);
    int grantedRecords = 0;
    for (const auto& d : decisions) {
        grantedRecords += d.value("decision", "") == "granted";
        EXPECT_EQ(d.value("accountEmail", ""), "racer@race.example") << d.dump();
    }
    EXPECT_EQ(grantedRecords, 1);
}

// Names each instance after its engine, so a failure shows which database it concerns.
INSTANTIATE_TEST_SUITE_P(Engines, CashoutRace, ::testing::ValuesIn(engines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faulttest
