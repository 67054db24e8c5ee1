// A device's report that its sealed record does not match, as an attacker sends it: scripted
// requests to a real rewards-server process on loopback. Only a signed-in player may report, only a
// small, exact request is taken, reports are throttled as every call is and written to the books at
// most once a day, and what flags is the server's rule: a record claiming coins the ledger never held.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "FunctionCaller.h"
#include "ServerProcess.h"
#include "VerifiedPlayer.h"

namespace wiretest {
namespace {

using nlohmann::json;

class RecordReportAttack : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }

    std::string player(const std::string& email) { return wiretest::VerifiedPlayer(server, email); }

    json ledger(const std::string& email) {
        std::string out;
        EXPECT_EQ(server.admin({"ledger", email}, &out), 0) << out;
        return json::parse(out, nullptr, false);
    }

    int reports(const std::string& email) {
        int n = 0;
        const json books = ledger(email);
        for (const auto& e : books["entries"])
            n += e["kind"] == "record-mismatch" ? 1 : 0;
        return n;
    }

    Answer report(const std::string& token, const json& data) {
        return Caller(server.baseUrl()).call("reportRecordMismatch", data, token);
    }

    int ops = 0;
    std::string op() { return "report-" + std::to_string(++ops); }

    TempDir dir;
    ServerProcess server{
        dir.path(),
        {{"http", {{"maxBodyBytes", 4096}}}, {"quotas", {{"requestsPerSecond", 2}, {"requestBurst", 12}}}}};
};

TEST_F(RecordReportAttack, OnlyASignedInPlayersExactReportIsTaken) {
    const std::string token = player("ann@example.com");
    std::string out;
    ASSERT_EQ(server.admin({"adjust", "ann@example.com", "5000", "start"}, &out), 0) << out;

    for (const std::string& who : {std::string(), std::string("not-a-session")}) {
        const Answer a = report(who, {{"op", op()}, {"balance", 99999}});
        EXPECT_EQ(a.status, 401) << a.body.dump();
    }

    const json bad[] = {
        {{"balance", 10}},  // no operation id
        {{"op", "r-x"}},    // no balance
        {{"op", "r-x"}, {"balance", -1}},
        {{"op", "r-x"}, {"balance", 2147483648LL}},
        {{"op", "r-x"}, {"balance", 18446744073709551615ULL}},
        {{"op", "r-x"}, {"balance", 1e30}},
        {{"op", "r-x"}, {"balance", 12.5}},
        {{"op", "r-x"}, {"balance", "100"}},
        {{"op", "r-x"}, {"balance", 10}, {"note", std::string(2000, 'x')}},  // nothing else is taken
        json::array({1, 2}),
    };
    for (const json& data : bad) {
        const Answer a = report(token, data);
        EXPECT_EQ(a.status, 400) << data.dump().substr(0, 80) << " " << a.body.dump();
    }
    const Answer huge = report(token, {{"op", op()}, {"balance", 10}, {"pad", std::string(8000, 'x')}});
    EXPECT_EQ(huge.status, 413) << huge.body.dump();

    const json books = ledger("ann@example.com");
    EXPECT_EQ(reports("ann@example.com"), 0) << books.dump();
    EXPECT_EQ(books["balance"], 5000);
    EXPECT_EQ(books["flagged"], false);
}

TEST_F(RecordReportAttack, TheServersBooksDecideAndRepeatsWriteNothingMore) {
    const std::string token = player("bob@example.com");
    std::string out;
    ASSERT_EQ(server.admin({"adjust", "bob@example.com", "5000", "start"}, &out), 0) << out;
    ASSERT_EQ(server.admin({"adjust", "bob@example.com", "-3000", "correction"}, &out), 0) << out;

    // A copy under an old seal holding a balance the books held once: written down, not flagged.
    const std::string first = op();
    Answer a = report(token, {{"op", first}, {"balance", 5000}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["recorded"], true);
    EXPECT_EQ(a.body["flagged"], false);
    EXPECT_EQ(a.body["balance"], 2000) << "with the server's wallet";

    // Repeated, with fresh ids, as fast as a script can: throttled like every call, and the books
    // get no second entry the same day.
    int refused = 0, answered = 0;
    for (int i = 0; i < 30; ++i) {
        const Answer r = report(token, {{"op", op()}, {"balance", 4000}});
        (r.status == 429 ? refused : answered) += 1;
        if (r.status == 200) {
            EXPECT_EQ(r.body["recorded"], false);
            EXPECT_EQ(r.body["flagged"], false);
        } else {
            EXPECT_EQ(r.status, 429) << r.body.dump();
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(reports("bob@example.com"), 1);

    // A record claiming coins the books never held cannot be a copy of any reply: flagged, and its
    // cashout is held; a retry of that report answers the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the request rate lets four more through
    const std::string claim = op();
    a = report(token, {{"op", claim}, {"balance", 5001}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["recorded"], true);
    EXPECT_EQ(a.body["flagged"], true);
    EXPECT_EQ(report(token, {{"op", claim}, {"balance", 5001}}).body, a.body);
    const json books = ledger("bob@example.com");
    EXPECT_EQ(books["flagged"], true);
    EXPECT_EQ(books["balance"], 2000) << "no coin moves";
    EXPECT_EQ(reports("bob@example.com"), 2);
    EXPECT_EQ(report(token, {{"op", first}, {"balance", 5000}}).body["flagged"], false)
        << "the first report's reply, as it was";
    const Answer cashout = Caller(server.baseUrl())
                               .call("getsmth",
                                     {{"coins", 2000},
                                      {"email", "pay@wallet.example"},
                                      {"adswatched", 3},
                                      {"extracoins", 0},
                                      {"op", op()}},
                                     token);
    EXPECT_EQ(cashout.body.value("ch", false), true) << cashout.status << " " << cashout.body.dump();
}

}  // namespace
}  // namespace wiretest
