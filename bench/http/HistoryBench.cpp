// Coin history pages over HTTP: one player's ledger of 100,000 entries, read page by page (20
// entries, newest first, from a cursor) by 1 and 64 keep-alive connections at once against a
// rewards-server on loopback. Prints pages per second and the latency percentiles in milliseconds.
// The ledger is filled through the server's own High-Low bets (each books its stake, a win its
// payout) before the timing starts. REWARDS_BENCH_SECONDS sets the length of each timed run.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchServer.h"
#include "LoadDriver.h"
#include "RawClient.h"

namespace {

constexpr std::int64_t ledgerEntries = 100'000;
constexpr int pageSize = 20;

nlohmann::json call(httpbench::RawClient& http, const std::string& token, const std::string& fn,
                    const nlohmann::json& data) {
    auto res = http.post("/v1/functions/" + fn, nlohmann::json{{"data", data}}.dump(), token);
    if (res.status != 200)
        throw std::runtime_error(fn + " failed: " + std::to_string(res.status) + " " + res.body);
    return nlohmann::json::parse(res.body)["data"];
}

std::int64_t newestId(httpbench::RawClient& http, const std::string& token) {
    auto page = call(http, token, "history", {{"limit", 1}});
    return page["entries"].empty() ? 0 : page["entries"][0]["id"].get<std::int64_t>();
}

// Pooled database connections of the server (its "connections" setting): REWARDS_BENCH_CONNECTIONS,
// else 16, so that 64 readers do not queue for the default four.
int connectionsSetting() {
    const char* text = std::getenv("REWARDS_BENCH_CONNECTIONS");
    return text ? std::atoi(text) : 16;
}

void report(const char* what, int connections, const httpbench::LoadResult& r) {
    std::printf("%-28s connections=%-3d pages/s=%9.0f p50_ms=%6.2f p99_ms=%6.2f failed=%llu\n", what,
                connections, r.perSecond(), r.percentile(0.50), r.percentile(0.99),
                static_cast<unsigned long long>(r.failed));
}

}  // namespace

int main() {
    try {
        httpbench::BenchServer server(nlohmann::json::object(), {{"economy", {{"adMinimumViewMs", 0}}},
                                                                 {"connections", connectionsSetting()}});
        httpbench::RawClient http("127.0.0.1", server.port());
        const std::string email = "history@bench.example";
        const std::string password = "bench password";
        http.post("/v1/accounts", nlohmann::json{{"email", email}, {"password", password}}.dump());
        server.markVerified(email);
        auto session =
            nlohmann::json::parse(http.post("/v1/sessions/password",
                                            nlohmann::json{{"email", email}, {"password", password}}.dump())
                                      .body);
        const std::string token = session["token"];
        server.admin({"adjust", email, "1000000000", "bench stakes"});

        // Fill: bets from 64 connections until the ledger holds its entries.
        std::uint64_t round = 0;
        while (newestId(http, token) < ledgerEntries) {
            ++round;
            auto fill = httpbench::runLoad(
                server.port(), 64, 2, std::chrono::milliseconds(2000), [&](int c, std::uint64_t n) {
                    const nlohmann::json body = {{"data",
                                                  {{"op", "f" + std::to_string(round) + "-" +
                                                              std::to_string(c) + "-" + std::to_string(n)},
                                                   {"stake", 30},
                                                   {"choice", 1},
                                                   {"multiplier", 10}}}};
                    return httpbench::postRequest("/v1/functions/betHighLow", body.dump(), token);
                });
            std::printf("filling: %lld entries (%.0f bets/s)\n",
                        static_cast<long long>(newestId(http, token)), fill.perSecond());
        }
        const std::int64_t newest = newestId(http, token);

        const char* secondsText = std::getenv("REWARDS_BENCH_SECONDS");
        const auto duration =
            std::chrono::milliseconds(secondsText ? static_cast<int>(std::atof(secondsText) * 1000) : 5000);
        for (int connections : {1, 64}) {
            // Each connection walks the ledger from its own place, page by page, wrapping at the end.
            auto result = httpbench::runLoad(
                server.port(), connections, connections > 1 ? 2 : 1, duration, [&](int c, std::uint64_t n) {
                    const std::int64_t span = newest - pageSize;
                    const std::int64_t start = (static_cast<std::int64_t>(c) * 7919 * pageSize) % span;
                    const std::int64_t before =
                        newest + 1 - ((start + static_cast<std::int64_t>(n) * pageSize) % span);
                    const nlohmann::json body = {{"data", {{"before", before}, {"limit", pageSize}}}};
                    return httpbench::postRequest("/v1/functions/history", body.dump(), token);
                });
            report("history page (20 entries)", connections, result);
        }
        std::printf("ledger: %lld entries\n", static_cast<long long>(newest));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_history: %s\n", e.what());
        return 1;
    }
}
