// Load benchmark of the HTTP API: 1 and 64 concurrent connections against a rewards-server on
// loopback. Each connection has its own account, signed in once, and does read-once or durable set
// requests on its own node, one at a time over its keep-alive connection, driven by a small epoll
// client (LoadDriver). Reports answered requests per second (items_per_second) and the latency
// percentiles p50/p99 in milliseconds. The verified wheel spin (completion token checked, reward drawn,
// ledger entry written, durably) runs in the same process as the bare durable set, for comparison;
// its tokens are issued before its timing starts.
//
// The benchmark starts its own rewards-server (default settings, data in a fresh directory under
// the system's temporary directory, request log off) unless REWARDS_BENCH_URL names a running one;
// REWARDS_BENCH_SERVER names another binary to start (an earlier build, to compare).
// REWARDS_BENCH_DATABASE=postgresql puts that server's data in a throwaway PostgreSQL cluster
// (default, durable settings) instead of SQLite.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchServer.h"
#include "LoadDriver.h"
#include "RawClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int maxClients = 64;

httpbench::BenchServer& server() {
    // Tokens are issued untimed before the spins: no viewing time to wait for. An earlier build
    // (REWARDS_BENCH_SERVER) may not know the setting, so it gets none.
    static httpbench::BenchServer instance(nlohmann::json::object(),
                                           std::getenv("REWARDS_BENCH_SERVER")
                                               ? nlohmann::json::object()
                                               : nlohmann::json{{"economy", {{"adMinimumViewMs", 0}}}});
    return instance;
}

// One client: its connection, its session and its own code node.
struct Client {
    std::unique_ptr<httpbench::RawClient> http;
    std::string token;
    std::string leafPath;
    std::uint64_t writes = 0;
    std::vector<std::string> tokens;  // completion tokens for the verified spins
};

std::string codeFor(int index, std::uint32_t run) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string code = "B";
    std::uint32_t n = run * maxClients + static_cast<std::uint32_t>(index);
    for (int i = 0; i < 5; ++i, n /= 26)
        code.push_back(letters[n % 26]);
    return code;
}

nlohmann::json post(Client& c, const std::string& path, const nlohmann::json& body) {
    auto res = c.http->post(path, body.dump(), c.token);
    if (res.status != 200)
        throw std::runtime_error(path + " failed: " + std::to_string(res.status) + " " + res.body);
    return nlohmann::json::parse(res.body);
}

std::string emailOf(int index, std::uint32_t run) {
    return "bench" + std::to_string(run) + "-" + std::to_string(index) + "@example.com";
}
std::uint32_t& runNumber() {
    static std::uint32_t run = std::random_device{}() % 4096;  // fresh accounts on a long-lived server
    return run;
}

// Creates the account, signs it in and claims the client's node (done once per client).
Client makeClient(int index, std::uint32_t run) {
    Client c;
    c.http = std::make_unique<httpbench::RawClient>("127.0.0.1", server().port());
    const std::string email = emailOf(index, run);
    const std::string password = "bench password " + std::to_string(index);
    post(c, "/v1/accounts", {{"email", email}, {"password", password}});
    server().markVerified(email);
    auto session = post(c, "/v1/sessions/password", {{"email", email}, {"password", password}});
    c.token = session["token"].get<std::string>();
    const std::string code = "Codes/" + codeFor(index, run);
    post(c, "/v1/database/set", {{"path", code + "/Email"}, {"value", email}});
    c.leafPath = code + "/LastLogin";
    post(c, "/v1/database/set", {{"path", c.leafPath}, {"value", "01/01/2024 00:00:00"}});
    return c;
}

std::vector<Client>& clients() {
    static std::vector<Client> all = [] {
        server();  // started here, on the main thread: a cluster it starts lives as long as its thread
        const std::uint32_t run = runNumber();
        std::vector<Client> made(maxClients);
        std::vector<std::thread> threads;
        std::mutex failureMutex;
        std::string failure;
        for (int i = 0; i < maxClients; ++i) {
            threads.emplace_back([&, i] {
                try {
                    made[i] = makeClient(i, run);
                } catch (const std::exception& e) {
                    std::lock_guard lock(failureMutex);
                    failure = e.what();
                }
            });
        }
        for (auto& t : threads)
            t.join();
        if (!failure.empty())
            throw std::runtime_error(failure);
        return made;
    }();
    return all;
}

int benchMillis() {
    const char* seconds = std::getenv("REWARDS_BENCH_SECONDS");
    return seconds ? static_cast<int>(std::atof(seconds) * 1000) : 3000;
}

// One run of `connections` connections for the configured time; items_per_second is the answered
// requests per second, p50/p99 in milliseconds, server_cpu_us the server's CPU time (user and
// system) per answered request: a figure the machine's other load distorts far less.
void runConnections(benchmark::State& state, const httpbench::RequestMaker& makeRequest, int port = 0) {
    const int connections = static_cast<int>(state.range(0));
    clients();
    const int loops = httpbench::clientLoops(connections);
    for (auto _ : state) {
        const pid_t measured = port ? 0 : server().pid();
        const double cpuBefore = measured > 0 ? httpbench::cpuSeconds(measured) : 0;
        // Enough event loops that the client is not what bounds the figure (BM_ClientCeiling).
        auto result = httpbench::runLoad(port ? port : server().port(), connections, loops,
                                         std::chrono::milliseconds(benchMillis()), makeRequest);
        if (result.failed > 0) {
            state.SkipWithError((std::to_string(result.failed) + " requests failed").c_str());
            break;
        }
        state.SetIterationTime(result.seconds);
        state.SetItemsProcessed(static_cast<std::int64_t>(result.answered));
        state.counters["p50_ms"] = result.percentile(0.50);
        state.counters["p99_ms"] = result.percentile(0.99);
        state.counters["client_loops"] = loops;
        if (measured > 0 && result.answered > 0)
            state.counters["server_cpu_us"] =
                (httpbench::cpuSeconds(measured) - cpuBefore) * 1e6 / static_cast<double>(result.answered);
    }
}

void BM_ReadOnce(benchmark::State& state) {
    std::vector<std::string> requests;
    for (auto& c : clients())
        requests.push_back(httpbench::postRequest("/v1/database/read",
                                                  nlohmann::json{{"path", c.leafPath}}.dump(), c.token));
    runConnections(
        state, [&](int connection, std::uint64_t) { return requests[static_cast<std::size_t>(connection)]; });
}

// A callable function that only reads (the wallet): the same small read as above, through the
// function route.
void BM_Wallet(benchmark::State& state) {
    std::vector<std::string> requests;
    for (auto& c : clients())
        requests.push_back(httpbench::postRequest("/v1/functions/wallet", R"({"data":{}})", c.token));
    runConnections(
        state, [&](int connection, std::uint64_t) { return requests[static_cast<std::size_t>(connection)]; });
}

void BM_Set(benchmark::State& state) {
    auto& all = clients();
    runConnections(state, [&](int connection, std::uint64_t n) {
        const Client& c = all[static_cast<std::size_t>(connection)];
        return httpbench::postRequest(
            "/v1/database/set",
            nlohmann::json{{"path", c.leafPath}, {"value", "login " + std::to_string(n)}}.dump(), c.token);
    });
}

// The client's own ceiling: the set requests (the dearest to make) against a server that answers
// each at once with a canned reply, with the loops the runs above use.
void BM_ClientCeiling(benchmark::State& state) {
    httpbench::CannedServer canned(8, "{}");
    auto& all = clients();
    runConnections(
        state,
        [&](int connection, std::uint64_t n) {
            const Client& c = all[static_cast<std::size_t>(connection)];
            return httpbench::postRequest(
                "/v1/database/set",
                nlohmann::json{{"path", c.leafPath}, {"value", "login " + std::to_string(n)}}.dump(),
                c.token);
        },
        canned.port());
}

// Completion tokens, issued to each client before the spins are timed: enough for 50,000 spins a
// second over the run at 64 connections.
std::size_t tokensPerClient() {
    return static_cast<std::size_t>(50 * benchMillis() / maxClients) + 16;
}

nlohmann::json call(Client& c, const std::string& fn, const nlohmann::json& data) {
    return post(c, "/v1/functions/" + fn, {{"data", data}})["data"];
}

void issueTokens() {
    auto& all = clients();
    std::vector<std::thread> threads;
    std::mutex failureMutex;
    std::string failure;
    for (std::size_t i = 0; i < all.size(); ++i) {
        threads.emplace_back([&, i] {
            Client& c = all[i];
            try {
                while (c.tokens.size() < tokensPerClient()) {
                    auto served = call(c, "adServe", {{"unit", "Rewarded_Android"}});
                    auto done =
                        call(c, "adComplete",
                             {{"op", "ad" + std::to_string(c.tokens.size())}, {"adId", served["adId"]}});
                    c.tokens.push_back(done["token"]);
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(failureMutex);
                failure = e.what();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

void BM_VerifiedSpin(benchmark::State& state) {
    try {
        issueTokens();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    auto& all = clients();
    runConnections(state, [&](int connection, std::uint64_t n) {
        Client& c = all[static_cast<std::size_t>(connection)];
        // Past the issued tokens a spin reuses one and is refused, which ends the run as failed.
        const std::string& token = c.tokens[std::min<std::size_t>(n, c.tokens.size() - 1)];
        return httpbench::postRequest(
            "/v1/functions/spinWheel",
            nlohmann::json{{"data", {{"op", "spin" + std::to_string(n)}, {"token", token}}}}.dump(), c.token);
    });
}

// A burst on one account: every connection bets with the same player's session at once, so the
// writes race on one wallet. Each must be answered (a refusal for want of coins is an answer too);
// a 500 here is a lost race the server gave up on.
void BM_OneAccountBets(benchmark::State& state) {
    auto& all = clients();
    Client& player = all[0];
    try {
        server().admin({"adjust", emailOf(0, runNumber()), "100000000", "bench stake"});
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::atomic<std::uint64_t> op{0};
    const std::string token = player.token;
    runConnections(state, [&](int, std::uint64_t) {
        return httpbench::postRequest("/v1/functions/betHighLow",
                                      nlohmann::json{{"data",
                                                      {{"op", "burst" + std::to_string(op.fetch_add(1))},
                                                       {"stake", 30},
                                                       {"choice", 1},
                                                       {"multiplier", 2}}}}
                                          .dump(),
                                      token);
    });
}

// Bounded in time: each configuration runs once for REWARDS_BENCH_SECONDS (3 s by default).
BENCHMARK(BM_ReadOnce)->ArgName("connections")->Arg(1)->Arg(maxClients)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Wallet)->ArgName("connections")->Arg(1)->Arg(maxClients)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Set)->ArgName("connections")->Arg(1)->Arg(maxClients)->UseManualTime()->Iterations(1);
BENCHMARK(BM_VerifiedSpin)->ArgName("connections")->Arg(maxClients)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OneAccountBets)->ArgName("connections")->Arg(maxClients)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ClientCeiling)->ArgName("connections")->Arg(maxClients)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        clients();  // the server and the signed-in clients, before any timing starts
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_http_load: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
