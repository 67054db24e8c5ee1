// The endpoint table the HTTP servers dispatch through, and the metrics they publish.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "backend/http/Router.h"
#include "backend/metrics/Registry.h"

namespace {

using backend::http::Request;
using backend::http::Response;

// Builds the table the dispatch test runs on. Each named handler answers with its own name and its
// captures in brackets, so the body alone tells which route ran and what it captured:
// "function[get-smth_2]". The route that throws is there to show what a failing handler turns
// into.
backend::http::Router sampleRouter() {
    backend::http::Router router;
    auto named = [](std::string text) {
        // The name is captured by copy, because the handler is kept in the router and runs long
        // after this call has returned.
        return [text](const Request& req, Response& res) {
            std::string captures;
            for (const auto& c : req.captures)
                captures += "[" + c + "]";
            res.setBody(text + captures, "text/plain");
        };
    };
    router.get("/health", named("health"));
    router.post("/v1/database/read", named("read"));
    router.post("/v1/functions/{name}", named("function"));
    router.get("/boom", [](const Request&, Response&) { throw std::runtime_error("disk on fire"); });
    return router;
}

TEST(Router, DispatchesByMethodAndPatternAndRefusesTheRest) {
    auto router = sampleRouter();
    struct Case {
        std::string method, path;
        int status;
        std::string pattern, body;
    };
    // One character more than the longest name accepted below, which has 64.
    const std::string longName(65, 'a');
    // HEAD is answered by the GET route. A known path with the wrong method gives 404, like a path
    // nobody registered, and {name} takes one non-empty segment: neither a dot nor a further slash
    // gets through.
    for (const auto& c : {
             Case{"GET", "/health", 200, "/health", "health"},
             Case{"HEAD", "/health", 200, "/health", "health"},
             Case{"POST", "/v1/database/read", 200, "/v1/database/read", "read"},
             Case{"POST", "/v1/functions/get-smth_2", 200, "/v1/functions/{name}", "function[get-smth_2]"},
             Case{"POST", "/v1/functions/" + std::string(64, 'a'), 200, "/v1/functions/{name}",
                  "function[" + std::string(64, 'a') + "]"},
             Case{"POST", "/v1/functions/" + longName, 404, "", ""},
             Case{"POST", "/v1/functions/a.b", 404, "", ""},
             Case{"POST", "/v1/functions/", 404, "", ""},
             Case{"POST", "/v1/functions/a/b", 404, "", ""},
             Case{"GET", "/v1/database/read", 404, "", ""},
             Case{"POST", "/health/", 404, "", ""},
             Case{"GET", "/boom", 500, "/boom", ""},
         }) {
        Request req;
        req.method = c.method;
        req.path = c.path;
        Response res;
        // The result is the pattern of the matched route, not the path asked for, and is empty
        // when none matched. A handler that throws still counts as matched, so "/boom" comes back
        // along with the 500.
        EXPECT_EQ(router.handle(req, res), c.pattern) << c.method << " " << c.path;
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
        if (c.status == 200) {
            EXPECT_EQ(res.body, c.body);
        } else {
            // Errors carry the API's error body, never the exception's text.
            auto body = nlohmann::json::parse(res.body);
            EXPECT_TRUE(body["error"]["message"].is_string()) << res.body;
            EXPECT_EQ(res.body.find("disk on fire"), std::string::npos);
        }
    }
    // Registering the same method and pattern twice throws at setup, so one handler cannot
    // silently hide the other.
    EXPECT_THROW(router.get("/health", [](const Request&, Response&) {}), std::logic_error);
}

TEST(Router, ARouteMayChooseItsLanePerRequest) {
    using backend::http::Lane;
    backend::http::Router router;
    auto nothing = [](const Request&, Response&) {};
    router.post("/v1/database/read", nothing, Lane::Quick);
    // A lane is either fixed at registration, as above, or worked out for each request from the
    // captures, where index 0 is {name}.
    router.post("/v1/functions/{name}", nothing, [](const std::vector<std::string>& captures) {
        return captures.at(0) == "wallet" ? Lane::Quick : Lane::Blocking;
    });
    // Only the method and path are filled in: the lane has to be known before the handler runs.
    auto laneOf = [&](const std::string& path) {
        Request req;
        req.method = "POST";
        req.path = path;
        return router.laneOf(req);
    };
    EXPECT_EQ(laneOf("/v1/functions/wallet"), Lane::Quick);
    EXPECT_EQ(laneOf("/v1/functions/spinWheel"), Lane::Blocking);
    EXPECT_EQ(laneOf("/v1/database/read"), Lane::Quick);
    // The dot keeps this path from matching {name}, so the chooser, which would answer Blocking
    // for it, has no say.
    EXPECT_EQ(laneOf("/v1/functions/a.b"), Lane::Quick);  // no route: only the 404 to write
}

TEST(Router, HeadersIgnoreCaseAndQueriesAreDecoded) {
    Request req;
    req.headers.emplace("Authorization", "Bearer abc");
    EXPECT_EQ(req.header("authorization"), "Bearer abc");
    EXPECT_EQ(req.header("x-missing"), "");
    // The first of two equal names wins. In its value the bare plus becomes a space while %2B
    // becomes a plus, so "a%2Bb+c" reads "a+b c". A name without "=" has an empty value, and
    // broken escapes such as "%zz" or the cut-off "%4" stay as they are.
    req.query = backend::http::parsedQuery("token=a%2Bb+c&token=second&empty&bad=%zz%4");
    EXPECT_EQ(req.param("token"), "a+b c");
    EXPECT_EQ(req.param("empty"), "");
    EXPECT_EQ(req.param("bad"), "%zz%4");
    // With false a plus stays a plus, as it must in a path, while %20 is still decoded.
    EXPECT_EQ(backend::http::urlDecoded("/a+b%20c", false), "/a+b c");
}

TEST(Metrics, CountsFromManyThreadsAndRendersTheTextFormat) {
    backend::metrics::Registry registry;
    // Both threads look the metrics up by name on each turn instead of keeping a reference, so the
    // first registration and the counting are both raced.
    auto work = [&] {
        for (int i = 0; i < 1000; ++i) {
            registry.counter("requests_total", "Requests.", {{"route", "/a\"b"}, {"status", "200"}}).add();
            // Each thread observes 0.0625 and 1 five hundred times each. Buckets are cumulative
            // and include their bound: 1000 values are at most 0.1, and all 2000 are at most 1.
            // The sum is 62.5 + 1000 = 1062.5, exact in any order of adding because 0.0625 is a
            // power of two.
            registry.histogram("latency_seconds", "Latency.", {0.1, 1}).observe(i % 2 ? 0.0625 : 1);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    registry.gauge("open", "Open connections.").set(-3);
    const std::string text = registry.renderText();
    for (const char* line : {
             "# TYPE requests_total counter\n",
             "requests_total{route=\"/a\\\"b\",status=\"200\"} 2000\n",
             "# TYPE latency_seconds histogram\n",
             "latency_seconds_bucket{le=\"0.1\"} 1000\n",
             "latency_seconds_bucket{le=\"1\"} 2000\n",
             "latency_seconds_bucket{le=\"+Inf\"} 2000\n",
             "latency_seconds_sum 1062.5\n",
             "latency_seconds_count 2000\n",
             "open -3\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    // A name keeps the type it was first registered with; asking for it as another type throws.
    EXPECT_THROW(registry.gauge("requests_total", "Requests."), std::logic_error);
}

}  // namespace
