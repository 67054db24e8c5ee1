// Load benchmark of the HTTP API: 1 and 64 concurrent clients against a rewards-server on
// loopback. Each client has its own account, signs in once, then does read-once or set requests
// on its own node, one at a time over its own keep-alive connection. Reports operations per second
// (items_per_second) and the latency percentiles p50/p99 in milliseconds.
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
#include <condition_variable>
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

#include "RawClient.h"

#ifdef REWARDS_BENCH_WITH_POSTGRES
#include "support/PgCluster.h"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int maxClients = 64;

// The rewards-server this process started, stopped with SIGTERM at exit.
class BenchServer {
  public:
    BenchServer() {
        if (const char* url = std::getenv("REWARDS_BENCH_URL")) {
            _url = url;
            return;
        }
        std::random_device rd;
        _dir = std::filesystem::temp_directory_path() / ("rewards-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(_dir);
        nlohmann::json config = {{"dataDir", (_dir / "data").string()},
                                 {"http", {{"address", "127.0.0.1"}, {"port", 0}, {"logRequests", false}}},
                                 {"log", {{"level", "warn"}}}};
        if (const char* db = std::getenv("REWARDS_BENCH_DATABASE"); db && std::string(db) == "postgresql") {
#ifdef REWARDS_BENCH_WITH_POSTGRES
            _cluster = std::make_unique<testsupport::PgCluster>();
            if (!_cluster->Available())
                throw std::runtime_error("no PostgreSQL cluster: " + _cluster->Problem());
            config["databaseUrl"] = _cluster->CreateDatabase("bench");
            config["connections"] = 16;
#else
            throw std::runtime_error("built without the PostgreSQL cluster helper");
#endif
        }
        std::ofstream(_dir / "server.json") << config.dump();
        auto portFile = _dir / "port";
        const char* binary = std::getenv("REWARDS_BENCH_SERVER");
        std::vector<std::string> args{binary ? binary : REWARDS_SERVER_BINARY, "--config", (_dir / "server.json").string(),
                                      "--port-file", portFile.string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start rewards-server");
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(portFile)) {
            if (Clock::now() > deadline || waitpid(_pid, nullptr, WNOHANG) == _pid)
                throw std::runtime_error("rewards-server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(portFile);
        int port = 0;
        in >> port;
        _url = "http://127.0.0.1:" + std::to_string(port);
    }
    ~BenchServer() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
        if (!_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(_dir, ec);
        }
    }
    const std::string& url() const {
        return _url;
    }
    int port() const {
        return std::stoi(_url.substr(_url.rfind(':') + 1));
    }

  private:
#ifdef REWARDS_BENCH_WITH_POSTGRES
    std::unique_ptr<testsupport::PgCluster> _cluster;  // outlives the server, which uses it
#endif
    std::string _url;
    std::filesystem::path _dir;
    pid_t _pid = -1;
};

BenchServer& server() {
    static BenchServer instance;
    return instance;
}

// One client: its connection, its session and its own code node.
struct Client {
    std::unique_ptr<httpbench::RawClient> http;
    std::string token;
    std::string leafPath;
    std::uint64_t writes = 0;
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

// Creates the account, signs it in and claims the client's node (done once per client).
Client makeClient(int index, std::uint32_t run) {
    Client c;
    c.http = std::make_unique<httpbench::RawClient>("127.0.0.1", server().port());
    const std::string email = "bench" + std::to_string(run) + "-" + std::to_string(index) + "@example.com";
    const std::string password = "bench password " + std::to_string(index);
    post(c, "/v1/accounts", {{"email", email}, {"password", password}});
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
        std::random_device rd;
        const std::uint32_t run = rd() % 4096;  // fresh accounts when pointed at a long-lived server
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

// Latencies of all threads of one benchmark run, merged by thread 0 into the percentiles.
struct Latencies {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> millis;
    int reported = 0;
};
Latencies latencies;

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

template <class Op>
void runClients(benchmark::State& state, Op op) {
    Client& client = clients().at(static_cast<std::size_t>(state.thread_index()));
    if (state.thread_index() == 0) {
        std::lock_guard lock(latencies.mutex);
        latencies.millis.clear();
        latencies.reported = 0;
    }
    std::vector<double> mine;
    mine.reserve(1 << 16);
    for (auto _ : state) {
        auto start = Clock::now();
        try {
            op(client);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    std::unique_lock lock(latencies.mutex);
    latencies.millis.insert(latencies.millis.end(), mine.begin(), mine.end());
    ++latencies.reported;
    latencies.done.notify_all();
    if (state.thread_index() == 0) {
        latencies.done.wait(lock, [&] { return latencies.reported == state.threads(); });
        std::sort(latencies.millis.begin(), latencies.millis.end());
        state.counters["p50_ms"] = percentile(latencies.millis, 0.50);
        state.counters["p99_ms"] = percentile(latencies.millis, 0.99);
    }
}

void BM_ReadOnce(benchmark::State& state) {
    runClients(state, [](Client& c) {
        auto answer = post(c, "/v1/database/read", {{"path", c.leafPath}});
        benchmark::DoNotOptimize(answer);
    });
}

void BM_Set(benchmark::State& state) {
    runClients(state, [](Client& c) {
        post(c, "/v1/database/set", {{"path", c.leafPath}, {"value", "login " + std::to_string(++c.writes)}});
    });
}

// Bounded in time: each configuration runs for about three seconds of wall time.
BENCHMARK(BM_ReadOnce)->Threads(1)->Threads(maxClients)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_Set)->Threads(1)->Threads(maxClients)->UseRealTime()->MinTime(3.0);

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
