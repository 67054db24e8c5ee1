/*
 * Runs a load test from start to verdict: servers on one shared database, one child process per
 * player, then the figures and the books. The children talk to the harness in lines over pipes: a
 * "code" line is relayed to the partner player, and a "result" line carries the player's final
 * report as JSON. When the children have ended or the hard stop has passed, the reports are merged
 * into latency figures and handed to checkBooks with the ledgers read from the first server. The
 * servers are stopped last, after their logs have been searched for warnings.
 */
#include "Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "Books.h"
#include "ServerProcess.h"
#include "support/PgCluster.h"

// POSIX leaves this declaration to the program; posix_spawn needs it to pass the environment on.
extern char** environ;

namespace players {

namespace {

using Clock = std::chrono::steady_clock;

// The harness's side of one player process. `buffer` keeps the start of a line whose end has not
// arrived yet, and `done` means its output has ended, not that the process has been reaped.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
    std::string buffer;
    bool done = false;
};

// Starts args[0] with its standard input and output on two pipes. O_CLOEXEC keeps later children
// from inheriting the harness's ends of earlier pipes, while the descriptors made by dup2 stay
// open across the exec.
Child spawnPlayer(const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipes left");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer; its other pointers refer to `args`, which
    // outlives the call.
    argv.push_back(nullptr);
    Child c;
    int rc = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The child's ends are closed here whether or not it started. If the harness kept the write
    // end of the output pipe, it would never read an end-of-file and could not tell that the
    // player had finished.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start a player process");
    c.in = toChild[1];
    c.out = fromChild[0];
    return c;
}

// Picks the sample of the nearest rank, with p from 0 to 1: for 10 samples and p = 0.5, 0.5 * 9 +
// 0.5 gives index 5, the sixth smallest. nth_element reorders the caller's vector but keeps its
// contents, so it can be called again for another p.
double percentile(std::vector<double>& samples, double p) {
    if (samples.empty())
        return 0;
    auto k = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(k), samples.end());
    return samples[k];
}

nlohmann::json adminJson(wiretest::ServerProcess& server, const std::vector<std::string>& args) {
    std::string out;
    if (server.admin(args, &out) != 0)
        throw std::runtime_error("admin command failed: " + out);
    return nlohmann::json::parse(out);
}

}  // namespace

// Returns 0 when the books hold and 1 when they do not; a failed setup step throws.
int runLoad(const RunOptions& o, const std::string& self) {
    // Declared first and so destroyed last, after the servers and the cluster, because the
    // servers' data and the players' directories lie in it.
    wiretest::TempDir root;
    std::unique_ptr<testsupport::PgCluster> cluster;
    nlohmann::json settings = {
        {"http", {{"threads", o.httpThreads}}},
        // Cheap password hashing (the servers' own tests do the same): the run measures the service,
        // not argon2 at its production cost.
        {"argon2", {{"timeCost", 1}, {"memoryKiB", 1024}}},
        // Small cashouts and a waiting period of seconds, so a run sees grants and waits.
        {"cashout", {{"waitingDays", 10.0 / 86400}}},
        // The players skip the ads' viewing time: the run measures the service, not a person's patience.
        {"economy", {{"environmentId", "players-run"}, {"adMinimumViewMs", 0}}},
        // Every player signs up from the one loopback address, and plays faster than a person.
        {"abuse", {{"accountsPerClient", 100000}, {"mailsPerClient", 100000}}},
        {"quotas", {{"requestsPerSecond", 0}}},
        {"log", {{"level", "warn"}}},
    };
    if (o.engine == "postgresql") {
        cluster = std::make_unique<testsupport::PgCluster>(
            testsupport::PgCluster::Options{{"max_connections=400", "shared_buffers=256MB"}});
        if (!cluster->Available())
            throw std::runtime_error("no PostgreSQL cluster: " + cluster->Problem());
        settings["databaseUrl"] = cluster->CreateDatabase("load");
        settings["connections"] = o.connections > 0 ? o.connections : 16;
    } else {
        std::filesystem::create_directories(root.path() / "shared");
        settings["databaseUrl"] = "sqlite:" + (root.path() / "shared" / "backend.sqlite3").string();
        // Without a positive count the setting is left out for SQLite, while PostgreSQL gets 16.
        if (o.connections > 0)
            settings["connections"] = o.connections;
    }

    std::vector<std::unique_ptr<wiretest::ServerProcess>> servers;
    for (int i = 0; i < o.instances; ++i) {
        auto dir = root.path() / ("server" + std::to_string(i));
        std::filesystem::create_directories(dir);
        servers.push_back(std::make_unique<wiretest::ServerProcess>(dir, settings));
        if (i > 0) {  // the identity provider's signing key is handed to every instance
            auto key = std::filesystem::path("identity") / "signing-key.pem";
            std::filesystem::create_directories(servers[i]->dataDir() / "identity");
            std::filesystem::copy_file(servers[0]->dataDir() / key, servers[i]->dataDir() / key);
        }
        servers.back()->start();
        // Setting it once is enough, as all instances share one database.
        if (i == 0) {  // the servers' minimum cashout: the economy environment's value
            std::string out;
            if (servers[0]->admin({"set-remote-value", "players-run", "MINIMUM_WITHDRAW", "500"}, &out) != 0)
                throw std::runtime_error("admin command failed: " + out);
        }
    }

    const std::string runId = std::to_string(std::random_device{}() % 1000000);
    std::vector<Child> children;
    auto started = Clock::now();
    for (int i = 0; i < o.players; ++i) {
        // Players are dealt to the instances in turn, so with two instances a referrer and its
        // partner use different servers.
        std::vector<std::string> args = {self,
                                         "--player",
                                         std::to_string(i),
                                         "--url",
                                         servers[static_cast<std::size_t>(i % o.instances)]->baseUrl(),
                                         "--dir",
                                         (root.path() / "phones" / std::to_string(i)).string(),
                                         "--seconds",
                                         std::to_string(o.seconds),
                                         "--run-id",
                                         runId};
        for (const auto& s : servers) {
            args.push_back("--outbox");
            args.push_back((s->dataDir() / "outbox").string());
        }
        // Players form pairs, 0 with 1 and 2 with 3, and the odd one is referred. The relay loop
        // below relies on the same pairing.
        if (i % 2 == 1)
            args.push_back("--referred");
        std::filesystem::create_directories(root.path() / "phones" / std::to_string(i));
        children.push_back(spawnPlayer(args));
    }

    // Pass each referrer's code on to the player it refers; gather the results.
    std::vector<nlohmann::json> results;
    std::size_t open = children.size();
    // Leaves the players 120 seconds beyond their playing time to finish and report: a run of 20
    // seconds is cut off 140 seconds after `started`.
    auto hardStop =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds + 120));
    while (open > 0 && Clock::now() < hardStop) {
        std::vector<pollfd> fds;
        // poll ignores an entry with descriptor -1, so finished players keep their place and
        // fds[i] still belongs to children[i].
        for (const auto& c : children)
            fds.push_back({c.done ? -1 : c.out, POLLIN, 0});
        // The 200 ms limit brings the loop back to the hard stop even when no player writes.
        if (::poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // A player that exits may raise POLLHUP alone; the read then returns 0 and marks it
            // done.
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            Child& c = children[i];
            char chunk[65536];
            ssize_t n = ::read(c.out, chunk, sizeof chunk);
            if (n <= 0) {
                c.done = true;
                --open;
                continue;
            }
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            // A read may end in the middle of a line or bring several, so only complete lines are
            // taken and the rest waits in the buffer.
            for (auto pos = c.buffer.find('\n'); pos != std::string::npos; pos = c.buffer.find('\n')) {
                std::string line = c.buffer.substr(0, pos);
                c.buffer.erase(0, pos + 1);
                // An even player's "code ABC" reaches the next player as "referrer ABC". With an
                // odd number of players the last one has no partner, and its code is dropped.
                if (line.rfind("code ", 0) == 0 && i % 2 == 0 && i + 1 < children.size()) {
                    std::string msg = "referrer " + line.substr(5) + "\n";
                    [[maybe_unused]] auto w = ::write(children[i + 1].in, msg.data(), msg.size());
                } else if (line.rfind("result ", 0) == 0) {
                    results.push_back(nlohmann::json::parse(line.substr(7)));
                }
            }
        }
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    for (auto& c : children) {
        if (!c.done)
            ::kill(c.pid, SIGKILL);  // past the hard stop
        ::waitpid(c.pid, nullptr, 0);
        ::close(c.in);
        ::close(c.out);
    }

    // The figures.
    std::map<std::string, std::vector<double>> samples;
    std::map<std::string, int> failed;
    std::size_t requests = 0;
    for (const auto& r : results) {
        for (const auto& [name, op] : r["ops"].items()) {
            auto& s = samples[name];
            for (double ms : op["ms"])
                s.push_back(ms);
            failed[name] += op.value("failed", 0);
            // Only operations named "request: ..." count towards the requests per second; the
            // others appear in the table alone.
            if (name.rfind("request: ", 0) == 0)
                requests += op["ms"].size();
        }
    }
    nlohmann::json figures = {{"engine", o.engine},
                              {"instances", o.instances},
                              {"players", o.players},
                              {"reported", results.size()},
                              {"seconds", elapsed},
                              {"requests", requests},
                              {"requestsPerSecond", static_cast<double>(requests) / elapsed}};
    std::printf("players %d (%zu reported) on %d %s instance(s), %.1f s\n", o.players, results.size(),
                o.instances, o.engine.c_str(), elapsed);
    std::printf("backend requests: %zu, %.0f per second\n\n", requests,
                static_cast<double>(requests) / elapsed);
    std::printf("%-30s %8s %8s %9s %9s\n", "operation", "count", "failed", "p50 ms", "p99 ms");
    // Not const, because percentile reorders the samples.
    for (auto& [name, s] : samples) {
        double p50 = percentile(s, 0.50), p99 = percentile(s, 0.99);
        std::printf("%-30s %8zu %8d %9.2f %9.2f\n", name.c_str(), s.size(), failed[name], p50, p99);
        figures["operations"][name] = {
            {"count", s.size()}, {"failed", failed[name]}, {"p50", p50}, {"p99", p99}};
    }

    // Each player's books as the operators see them, by e-mail address.
    std::map<std::string, nlohmann::json> ledgers;
    // A report without an e-mail address gets no ledger here, and checkBooks then counts it as
    // missing books.
    for (const auto& r : results) {
        const std::string email = r.value("email", "");
        if (!email.empty())
            ledgers[email] = adminJson(*servers[0], {"ledger", email});
    }
    Verdict verdict =
        checkBooks(results, ledgers, adminJson(*servers[0], {"cashouts", "--limit", "10000000"}),
                   adminJson(*servers[0], {"read", "Withdraw"}));
    // checkBooks sees only the reports that arrived, so a player that crashed or was killed has to
    // be noticed here.
    if (results.size() != static_cast<std::size_t>(o.players)) {
        verdict.holds = false;
        verdict.lines.push_back(
            fmt::format("WRONG  only {} of {} players reported", results.size(), o.players));
    }
    std::printf("\nbooks:\n");
    for (const auto& line : verdict.lines)
        std::printf("  %s\n", line.c_str());
    std::printf("verdict: %s\n", verdict.holds ? "the books hold" : "THE BOOKS DO NOT HOLD");
    figures["books"] = verdict.holds;
    for (const auto& r : results) {
        if (r["errors"].value("count", 0) > 0)
            std::printf("player %d: %s\n", r.value("index", -1), r["errors"].dump().c_str());
    }
    // The servers' own word on what went wrong, if anything.
    for (std::size_t i = 0; i < servers.size(); ++i) {
        std::istringstream log(servers[i]->log());
        int shown = 0;
        // At most eight lines per server, so a noisy log does not bury the verdict.
        for (std::string line; std::getline(log, line) && shown < 8;) {
            if (line.find("level=error") != std::string::npos ||
                line.find("level=warn") != std::string::npos) {
                std::printf("server %zu: %s\n", i, line.c_str());
                ++shown;
            }
        }
    }
    if (!o.jsonOut.empty())
        std::ofstream(o.jsonOut) << figures.dump(2) << "\n";
    for (auto& s : servers)
        s->stop();
    return verdict.holds ? 0 : 1;
}

}  // namespace players
