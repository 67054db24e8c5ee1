// Readiness follows the database: a rewards-server on PostgreSQL answers /ready with 503 while the
// database is down and 200 again once it is back, and /health stays 200 throughout. Requests that
// need the database meanwhile answer 503 "unavailable" with Retry-After (not 500): a client's retry
// succeeds once the database is back.
#include <gtest/gtest.h>
#include <httplib.h>

#include "ServerProcess.h"
#include "WireTestSupport.h"
#include "support/PgCluster.h"

namespace backend::test {
namespace {

// One test takes a real server process through an outage of its database and back. Sign-up comes
// first because the token it returns is used again during the outage and after it. The crash, the
// checks of the probes and of three kinds of request, and the restart then follow in that order,
// all through one client. The cluster belongs to this test alone, so stopping it disturbs no
// other.
TEST(Readiness, FollowsWhetherTheDatabaseAnswers) {
    testsupport::PgCluster cluster;  // its own: this test stops it
    if (!cluster.Available())
        GTEST_SKIP() << cluster.Problem();
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path(), {{"databaseUrl", cluster.CreateDatabase("readiness")}});
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(std::chrono::seconds(20));
    // Gives -1 when no HTTP answer came at all, so a dropped connection is not mistaken for a 503.
    auto ready = [&](std::string* body = nullptr) {
        auto res = client.Get("/ready");
        if (res && body)
            *body = res->body;
        return res ? res->status : -1;
    };
    EXPECT_EQ(ready(), 200);
    auto signUp = [&](const std::string& email) {
        return client.Post("/v1/accounts", nlohmann::json{{"email", email}, {"password", "a password"}}.dump(),
                           "application/json");
    };
    auto first = signUp("before@example.com");
    ASSERT_TRUE(first && first->status == 200);
    httplib::Headers auth{
        {"Authorization", "Bearer " + nlohmann::json::parse(first->body)["token"].get<std::string>()}};

    cluster.Crash();
    std::string body;
    EXPECT_EQ(ready(&body), 503);
    EXPECT_NE(body.find("storage does not answer"), std::string::npos) << body;
    auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // Three ways to need the database: writing a new account, looking up a session, and checking a
    // password.
    for (int request = 0; request < 3; ++request) {
        auto res = request == 0   ? signUp("during@example.com")
                   : request == 1 ? client.Get("/v1/accounts/me", auth)
                                  : client.Post("/v1/sessions/password",
                                                R"({"email":"before@example.com","password":"a password"})",
                                                "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503) << res->body;
        EXPECT_EQ(nlohmann::json::parse(res->body)["error"]["status"], "unavailable") << res->body;
        // A missing header reads as an empty string, which atoi turns into 0, so absence fails
        // here just as "0" does.
        EXPECT_GE(std::atoi(res->get_header_value("Retry-After").c_str()), 1) << res->body;
        EXPECT_EQ(res->body.find("PostgreSQL"), std::string::npos) << "the storage's details stay in the log";
    }

    ASSERT_TRUE(cluster.Start()) << cluster.Problem();
    // Polled, since the server may need a moment to reach the restarted database.
    EXPECT_TRUE(wiretest::waitUntil([&] { return ready() == 200; }, std::chrono::seconds(20)));
    // The address refused during the outage must now be accepted.
    auto after = signUp("during@example.com");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << after->body;
    auto me = client.Get("/v1/accounts/me", auth);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200) << "the session made before the outage works after it";
}

}  // namespace
}  // namespace backend::test
