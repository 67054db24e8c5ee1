// The books' news as an attacker asks for it: scripted requests to a real rewards-server on
// loopback. Marks are checked, and any marks answer only the caller's own books.
#include <gtest/gtest.h>

#include <string>

#include "FunctionCaller.h"
#include "ServerProcess.h"
#include "VerifiedPlayer.h"

namespace wiretest {
namespace {

using nlohmann::json;

class NewsAttack : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }

    std::string player(const std::string& email) { return wiretest::VerifiedPlayer(server, email); }

    void adjust(const std::string& email, int coins) {
        std::string out;
        ASSERT_EQ(server.admin({"adjust", email, std::to_string(coins), "test"}, &out), 0) << out;
    }

    TempDir dir;
    ServerProcess server{dir.path(), {{"quotas", {{"requestsPerSecond", 0}}}}};
};

TEST_F(NewsAttack, MarksAreCheckedAndNameOnlyTheCallersOwnBooks) {
    const std::string ann = player("ann@example.com"), eve = player("eve@example.com");
    adjust("ann@example.com", 700);
    adjust("ann@example.com", -200);

    Caller c(server.baseUrl());
    EXPECT_EQ(c.call("wallet", {{"seenEntry", 0}, {"seenEvent", 0}}, "").status, 401);
    for (const json& bad : {json{{"seenEntry", -5}}, json{{"seenEntry", "0"}}, json{{"seenEvent", 0.5}},
                            json{{"seenEvent", json::object()}}, json{{"seenEntry", 1e300}}}) {
        for (const char* fn : {"wallet", "payouts"}) {
            const Answer a = c.call(fn, bad, eve);
            EXPECT_EQ(a.status, 400) << fn << " " << bad.dump() << " " << a.body.dump();
        }
    }

    // Eve asks from the start of time: only her own (empty) books.
    Answer a = c.call("wallet", {{"seenEntry", 0}, {"seenEvent", 0}}, eve);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["news"], json::array()) << a.body.dump().substr(0, 300);
    EXPECT_EQ(a.body["balance"], 0);

    // Ann's own, asked for from the start, oldest first.
    a = c.call("wallet", {{"seenEntry", 0}, {"seenEvent", 0}}, ann);
    ASSERT_EQ(a.status, 200) << a.body.dump().substr(0, 300);
    ASSERT_EQ(a.body["news"].size(), 2u) << a.body.dump();
    EXPECT_EQ(a.body["news"][0]["amount"], 700);
    EXPECT_EQ(a.body["news"][1]["balanceAfter"], 500);
    const json marks = {{"seenEntry", a.body["seenEntry"]}, {"seenEvent", a.body["seenEvent"]}};
    EXPECT_EQ(c.call("wallet", marks, ann).body["news"], json::array()) << "nothing twice";
    EXPECT_EQ(c.call("wallet", {{"seenEntry", 9223372036854775807LL}, {"seenEvent", 0}}, ann).body["news"],
              json::array());
}

}  // namespace
}  // namespace wiretest
