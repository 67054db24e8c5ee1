// What operators and load balancers ask the server: health, readiness (also while the service is
// still being opened) and metrics, and which of those requests reach the log.
#include <gtest/gtest.h>
#include <httplib.h>

#include "WireTestSupport.h"
#include "backend/Service.h"
#include "backend/http/ApiServer.h"
#include "backend/http/EmbeddedServer.h"

namespace wiretest {
namespace {

// Answers an empty text when the request fails or is not a 200, so a search for an expected line
// in it then fails as well.
std::string metricsOf(httplib::Client& client) {
    auto res = client.Get("/metrics");
    if (!res || res->status != 200)
        return {};
    // With position 0, rfind can match only at the very start: a type with parameters after
    // "text/plain" still gives 0, another type gives npos.
    EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
    return res->body;
}

// The counts expected below are exact, so each request made through the client is part of the
// expectation: another /ready or function call would change a number. The order matters too:
// traffic first, then the metrics from the running server, then the log once it has stopped.
TEST(Probes, ReadyAndMetricsFollowTheTrafficAndProbesStayOutOfTheLog) {
    TempDir dir;
    ServerProcess server(dir.path());
    server.start();
    // The account is made and verified before the client below opens its keep-alive connection, so
    // the operators' command, however slow, cannot outlast that connection's idle time.
    auto account = httplib::Client("127.0.0.1", server.port())
                       .Post("/v1/accounts", R"({"email":"ann@example.com","password":"anns password"})",
                             "application/json");
    ASSERT_TRUE(account && account->status == 200);
    ASSERT_EQ(server.admin({"mark-verified", "ann@example.com"}), 0);
    httplib::Client client("127.0.0.1", server.port());
    httplib::Headers auth{
        {"Authorization", "Bearer " + nlohmann::json::parse(account->body)["token"].get<std::string>()}};
    // Three rounds of /ready give the count of 3 looked for in the metrics; the log must show none
    // of them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client.Get("/health")->status, 200);
        auto ready = client.Get("/ready");
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->status, 200);
        EXPECT_EQ(nlohmann::json::parse(ready->body)["status"], "ready");
    }
    // The answer is not looked at here: the count for this route and the log line with status=200
    // check it further down.
    client.Post("/v1/database/read", auth, R"({"path":"HashValue"})", "application/json");
    client.Post("/v1/database/set", auth, R"({"path":"Codes/ANNANN/Email","value":"ann@example.com"})",
                "application/json");
    // A refused cashout is still an HTTP 200, so it counts as status="200" for the functions
    // route, and only the cashouts counter shows the refusal.
    auto refused = client.Post("/v1/functions/getsmth", auth,
                               R"({"data":{"coins":10,"adswatched":5,"extracoins":0,"email":"a@b.example"}})",
                               "application/json");
    ASSERT_TRUE(refused && refused->status == 200) << (refused ? refused->body : "");
    // An unknown function still matches the functions route and counts there as a 404, while the
    // path after it matches no route and counts as "unmatched".
    client.Post("/v1/functions/nosuch", auth, "{}", "application/json");
    client.Get("/no/such/endpoint/12345");

    const std::string text = metricsOf(client);
    // The newline ending each sample makes its number exact: " 3\n" is not found in a count of 30.
    // The TYPE lines only prove that the histograms are exposed.
    for (const char* line : {
             "rewards_http_requests_total{route=\"/ready\",status=\"200\"} 3\n",
             "rewards_http_requests_total{route=\"/v1/functions/{name}\",status=\"200\"} 1\n",
             "rewards_http_requests_total{route=\"/v1/functions/{name}\",status=\"404\"} 1\n",
             "rewards_http_requests_total{route=\"unmatched\",status=\"404\"} 1\n",
             "rewards_http_request_seconds_count{route=\"/v1/database/read\"} 1\n",
             "rewards_cashouts_total{outcome=\"refused\"} 1\n",
             "# TYPE rewards_storage_commit_seconds histogram\n",
             "# TYPE rewards_storage_commit_batch_size histogram\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    // This client's connection at least (a keep-alive one it replaced may not be counted out yet).
    auto open = text.find("\nrewards_http_open_connections ");
    // The newline that begins the searched text ties it to the start of a line, so a HELP or TYPE
    // line naming the same metric is not taken for the sample.
    ASSERT_NE(open, std::string::npos) << text;
    // 31 is the length of the searched text: a newline, 29 characters of name and a space. The
    // number starts right there, and stoi stops at the end of the line.
    EXPECT_GE(std::stoi(text.substr(open + 31)), 1) << text;
    // Raw paths never become labels: a scanner cannot grow the metrics without bound.
    EXPECT_EQ(text.find("nosuch"), std::string::npos);
    // (The path's digits alone may stand in a process figure.)
    EXPECT_EQ(text.find("/no/such"), std::string::npos);

    ASSERT_EQ(server.stop(), 0);
    const std::string log = server.log();
    // This line has to be found first: it proves that requests are logged in the form searched
    // for, without which an empty log would pass the two checks for absence.
    EXPECT_NE(log.find("path=/v1/database/read status=200"), std::string::npos) << log;
    EXPECT_EQ(log.find("path=/health"), std::string::npos) << log;
    EXPECT_EQ(log.find("path=/ready"), std::string::npos) << log;
}

// Runs the server inside the test process, so the time between listening and having a service can
// be held open and probed.
TEST(Probes, TheServerAnswersWhileStartingAndIsReadyOnceItsServiceIsAttached) {
    TempDir dir;
    backend::http::ApiServer server(backend::http::EmbeddedServer::httpSettings());
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    struct Case {
        const char* path;
        int starting;
        int attached;
    };
    // Each path is asked twice, before and after attach. /v1/accounts/me goes from 503 to 401
    // because the request carries no token: once attached, the refusal is about the caller and no
    // longer about the server.
    const Case cases[] = {{"/health", 200, 200}, {"/ready", 503, 200}, {"/v1/accounts/me", 503, 401}};
    for (const auto& c : cases) {
        auto res = client.Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.starting) << c.path << " " << res->body;
    }
    backend::ServiceConfig config;
    config.dataDir = dir.path();
    backend::Service service(config);
    server.attach(service);
    for (const auto& c : cases) {
        auto res = client.Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.attached) << c.path << " " << res->body;
    }
    // The service is declared after the server and so is destroyed before it; stopping here ends
    // the serving while the service still exists.
    server.stop();
}

// The port is taken on construction: neither server is started, yet the first already knows its
// port and the second constructor has to throw.
TEST(Probes, BindingABusyPortFailsWithTheReason) {
    backend::http::ApiServer first(backend::http::EmbeddedServer::httpSettings());
    auto settings = backend::http::EmbeddedServer::httpSettings();
    settings.port = first.port();
    try {
        backend::http::ApiServer second(settings);
        // Reached only if the constructor did not throw, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "a second server bound port " << first.port();
    } catch (const backend::http::PortInUse& e) {
        EXPECT_EQ(std::string(e.what()), "port " + std::to_string(first.port()) + " is in use");
    }
}

}  // namespace
}  // namespace wiretest
