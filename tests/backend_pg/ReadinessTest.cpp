// Readiness follows the database: a rewards-server on PostgreSQL answers /ready with 503 while the
// database is down and 200 again once it is back, and /health stays 200 throughout.
#include <gtest/gtest.h>
#include <httplib.h>

#include "ServerProcess.h"
#include "WireTestSupport.h"
#include "support/PgCluster.h"

namespace backend::test {
namespace {

TEST(Readiness, FollowsWhetherTheDatabaseAnswers) {
    testsupport::PgCluster cluster;  // its own: this test stops it
    if (!cluster.Available())
        GTEST_SKIP() << cluster.Problem();
    wiretest::TempDir dir;
    wiretest::ServerProcess server(dir.path(), {{"databaseUrl", cluster.CreateDatabase("readiness")}});
    server.start();
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(std::chrono::seconds(20));
    auto ready = [&](std::string* body = nullptr) {
        auto res = client.Get("/ready");
        if (res && body)
            *body = res->body;
        return res ? res->status : -1;
    };
    EXPECT_EQ(ready(), 200);

    cluster.Crash();
    std::string body;
    EXPECT_EQ(ready(&body), 503);
    EXPECT_NE(body.find("storage does not answer"), std::string::npos) << body;
    auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    ASSERT_TRUE(cluster.Start()) << cluster.Problem();
    EXPECT_TRUE(wiretest::waitUntil([&] { return ready() == 200; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace backend::test
