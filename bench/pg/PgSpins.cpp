// rewards-pg-spins: what the economy's writes cost PostgreSQL, and how instances on one database add
// throughput. Starts a throwaway cluster (durable settings: every commit flushed), N rewards-server
// instances on one database, and C signed-in players (one connection each, one call at a time), then
// in one run:
//   - issues completion tokens (adServe + adComplete) to every player, untimed;
//   - spins them (spinWheel), first with every connection on instance 1, then spread over 2..N
//     instances: spins/s, p50/p99, and the CPU each spin cost the postgres processes and the
//     servers (from /proc/<pid>/stat of the postmaster and its children, before and after);
//   - durable sets (database/set) likewise, on one instance;
//   - a burst of bets on one account from every connection at once: any answer but 200 is counted.
//
//   rewards-pg-spins [--instances 2] [--connections 64] [--sessions 16] [--spins 300] [--seconds 3]
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "ServerProcess.h"
#include "support/PgCluster.h"

// POSIX leaves this declaration to the program; it hands the bench's own environment on to perf.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
    int instances = 2;
    int connections = 64;
    int sessions = 16;
    int spins = 300;  // per connection and step
    double seconds = 3;
    std::string perf;         // perf record of the cluster's processes during the first spins, to this file
    bool statements = false;  // the statements' cost during the first spins (pg_stat_statements)
};

// utime + stime of one process, in seconds; 0 when it is gone.
double cpuOf(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or a ')', so fields are
    // counted from the last one. Two characters further on is field 3, the state.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // `i` is the field's number in the file as a whole: 14 is the user time and 15 the system
    // time, both in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // At 100 ticks a second, 250 ticks are 2.5 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The parent is the second field after the name. A process that has gone gives 0, which matches no
// postmaster.
pid_t parentOf(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// The postmaster and every process it started (sessions, writers, the checkpointer...).
std::vector<pid_t> clusterPids(pid_t postmaster) {
    std::vector<pid_t> pids{postmaster};
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            // Entries that are not processes, such as "self", become 0 here and are skipped. Only
            // direct children are taken.
            const pid_t pid = std::atoi(e->d_name);
            if (pid > 0 && parentOf(pid) == postmaster)
                pids.push_back(pid);
        }
        closedir(dir);
    }
    return pids;
}

// Adds up the processes alive at this moment. The figure means little alone; measure takes it
// before and after a step and uses the difference.
double clusterCpu(pid_t postmaster) {
    double total = 0;
    for (pid_t pid : clusterPids(postmaster))
        total += cpuOf(pid);
    return total;
}

// `perf record` of the cluster's processes until stopped (a profile of one step).
class Profile {
  public:
    // An empty file name means that no profile is wanted: _pid stays -1 and the destructor has
    // nothing to stop.
    Profile(const std::string& file, pid_t postmaster) {
        if (file.empty())
            return;
        std::string pids;
        // The list is taken once, so the sessions to be profiled should exist by now; the earlier
        // steps have already used them.
        for (pid_t pid : clusterPids(postmaster))
            pids += (pids.empty() ? "" : ",") + std::to_string(pid);
        std::vector<std::string> args{"perf", "record", "-q", "-F", "4000", "-g", "-o", file, "-p", pids};
        std::vector<char*> argv;
        // These pointers lead into the strings of `args`, which must stay unchanged until the
        // spawn. The null pointer ends the list.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // A perf that cannot be started does not stop the bench; the step then runs without a
        // profile.
        if (posix_spawnp(&_pid, "perf", nullptr, nullptr, argv.data(), environ) != 0)
            _pid = -1;
        // Gives perf time to attach, so that the start of the step is not lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Profile() {
        if (_pid > 0) {
            // perf ends its recording on SIGINT and completes its file. Waiting for its exit keeps
            // the work that follows out of the profile and leaves no zombie.
            kill(_pid, SIGINT);
            waitpid(_pid, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

  private:
    pid_t _pid = -1;
};

// Touched by one thread at a time: the player's own during a step, the main thread between steps.
// `tokens` is filled by the ad step and spent by the spins, and `op` keeps growing over all steps
// so that operation ids do not repeat.
struct Player {
    std::unique_ptr<httpbench::RawClient> http;
    std::string email;
    std::string token;
    std::string leaf;
    std::vector<std::string> tokens;
    long op = 0;
};

// Throws on any status but 200, which suits set-up calls. Steps that count failures use the client
// directly. Before sign-in the token is empty, and RawClient then leaves out the Authorization
// header.
json post(Player& p, const std::string& path, const json& body) {
    auto res = p.http->post(path, body.dump(), p.token);
    if (res.status != 200)
        throw std::runtime_error(fmt::format("{}: {} {}", path, res.status, res.body));
    return json::parse(res.body);
}

// Functions take their arguments under "data" and answer under the same name, so both wrappings
// are handled here.
json call(Player& p, const std::string& fn, const json& data) {
    return post(p, "/v1/functions/" + fn, {{"data", data}})["data"];
}

// Runs `work(i)` on one thread per player; the first failure is thrown.
template <class F>
void onEveryPlayer(int players, F&& work) {
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::string failure;
    for (int i = 0; i < players; ++i)
        threads.emplace_back([&, i] {
            // An exception that left the thread's function would end the whole process, so its
            // text is kept and thrown on the calling thread.
            try {
                work(i);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                failure = e.what();
            }
        });
    // All threads are joined before anything is thrown, since they use this function's locals by
    // reference. After the joins `failure` can be read without the lock.
    for (auto& t : threads)
        t.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

struct Step {
    long answered = 0;
    long failed = 0;
    double seconds = 0;
    double pgCpu = 0;
    double serverCpu = 0;
    std::vector<double> latencyMs;

    // Sorts in place, then takes the value at p * (count - 1), rounded down. With 200 latencies,
    // 0.99 * 199 = 197.01 picks index 197. No latencies at all give 0.
    double percentile(double p) {
        if (latencyMs.empty())
            return 0;
        std::sort(latencyMs.begin(), latencyMs.end());
        return latencyMs[std::min(latencyMs.size() - 1,
                                  static_cast<std::size_t>(p * (latencyMs.size() - 1)))];
    }
};

// Holds only references, so the cluster and the list of servers must outlive it.
class Run {
  public:
    Run(testsupport::PgCluster& cluster, std::vector<std::unique_ptr<wiretest::ServerProcess>>& servers)
        : _cluster(cluster), _servers(servers) {}

    // Every player calls `one(player, n)` (answering its HTTP status) until `more(n)` is false,
    // while the CPU of the cluster and of the first `instances` servers is taken around it.
    template <class Call, class More>
    Step measure(std::vector<Player>& players, int instances, Call&& one, More&& more) {
        Step step;
        std::mutex mutex;
        // Read before the clock starts, so that the walk through /proc is not counted in the
        // step's time.
        const double pgBefore = clusterCpu(_cluster.ServerPid());
        double serverBefore = 0;
        for (int i = 0; i < instances; ++i)
            serverBefore += cpuOf(_servers[static_cast<std::size_t>(i)]->pid());
        const auto start = Clock::now();
        onEveryPlayer(static_cast<int>(players.size()), [&](int i) {
            // Each thread collects its own figures and merges them once at its end, which keeps
            // the lock out of the timed calls.
            std::vector<double> latencies;
            long ok = 0, bad = 0;
            for (long n = 0; more(n); ++n) {
                const auto began = Clock::now();
                // If this throws, the player's figures are not merged and onEveryPlayer throws
                // again after the joins, so a broken step yields no result. A status other than
                // 200 is counted as failed and leaves no latency.
                const int status = one(players[static_cast<std::size_t>(i)], n);
                const std::chrono::duration<double, std::milli> took = Clock::now() - began;
                if (status == 200) {
                    ++ok;
                    latencies.push_back(took.count());
                } else {
                    ++bad;
                }
            }
            std::lock_guard lock(mutex);
            step.answered += ok;
            step.failed += bad;
            step.latencyMs.insert(step.latencyMs.end(), latencies.begin(), latencies.end());
        });
        // Wall time up to the end of the slowest player, not a sum over the threads.
        step.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        step.pgCpu = clusterCpu(_cluster.ServerPid()) - pgBefore;
        double serverAfter = 0;
        // The same servers as before the step; a different set would make the difference
        // meaningless.
        for (int i = 0; i < instances; ++i)
            serverAfter += cpuOf(_servers[static_cast<std::size_t>(i)]->pid());
        step.serverCpu = serverAfter - serverBefore;
        return step;
    }

  private:
    testsupport::PgCluster& _cluster;
    std::vector<std::unique_ptr<wiretest::ServerProcess>>& _servers;
};

// Takes a copy, because percentile sorts the latencies.
void report(const std::string& what, Step s) {
    // Turns CPU seconds into microseconds per answered call: 2 s over 10000 answers are 200 us.
    // The cores are CPU time over wall time, so 2 s spent within 0.5 s show as 4.0.
    const double perCall = s.answered > 0 ? 1e6 / static_cast<double>(s.answered) : 0;
    std::printf(
        "%-28s %8.0f/s  p50 %6.2f ms  p99 %6.2f ms  postgres %5.0f us/call (%4.1f cores)  "
        "servers %5.0f us/call  failed %ld\n",
        what.c_str(), static_cast<double>(s.answered) / s.seconds, s.percentile(0.5), s.percentile(0.99),
        s.pgCpu * perCall, s.pgCpu / s.seconds, s.serverCpu * perCall, s.failed);
    // Shows each line when its step ends, even if the output goes to a pipe or file.
    std::fflush(stdout);
}

int run(const Options& o) {
    wiretest::TempDir root;
    std::vector<std::string> pgSettings{"max_connections=400", "shared_buffers=256MB"};
    // PostgreSQL loads such libraries only at its start, so this has to be settled before the
    // cluster is created.
    if (o.statements)
        pgSettings.insert(pgSettings.end(),
                          {"shared_preload_libraries=pg_stat_statements", "pg_stat_statements.track=all"});
    testsupport::PgCluster cluster(testsupport::PgCluster::Options{pgSettings});
    if (!cluster.Available())
        throw std::runtime_error("no PostgreSQL cluster: " + cluster.Problem());
    const std::string databaseUrl = cluster.CreateDatabase("spins");
    // Runs SQL on the bench's database with psql, printing what it answers.
    auto psql = [&](const std::string& sql) {
        // The SQL passes through a shell inside double quotes and so must not contain any itself;
        // single quotes are fine. A failing command is only reported, and the bench goes on.
        const std::string command = fmt::format("{}/psql -X -q -P pager=off -d '{}' -c \"{}\"",
                                                testsupport::PgCluster::BinDir().string(), databaseUrl, sql);
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "psql failed: %s\n", sql.c_str());
    };
    // With a minimum view time of 0 an ad can be completed straight after it was served, so
    // issuing tokens needs no waiting.
    json settings = {
        {"databaseUrl", databaseUrl},
        {"connections", o.sessions},
        {"economy", {{"adMinimumViewMs", 0}}},
        {"abuse", {{"accountsPerClient", 100000}, {"mailsPerClient", 100000}}},
        {"quotas", {{"requestsPerSecond", 0}}},
        {"log", {{"level", "warn"}}},
    };
    std::vector<std::unique_ptr<wiretest::ServerProcess>> servers;
    for (int i = 0; i < o.instances; ++i) {
        auto dir = root.path() / ("server" + std::to_string(i));
        std::filesystem::create_directories(dir);
        servers.push_back(std::make_unique<wiretest::ServerProcess>(dir, settings));
        // The first server is running by the time its key is copied, and the copy precedes the
        // start of this one.
        if (i > 0) {  // one identity key for every instance
            auto key = std::filesystem::path("identity") / "signing-key.pem";
            std::filesystem::create_directories(servers[i]->dataDir() / "identity");
            std::filesystem::copy_file(servers[0]->dataDir() / key, servers[i]->dataDir() / key);
        }
        servers.back()->start(httpbench::quietPort());
    }
    std::vector<Player> players(static_cast<std::size_t>(o.connections));
    // Set-up goes in three passes: accounts in parallel, verification one by one, then sign-in.
    // Both parallel passes build the same password from the player's number.
    onEveryPlayer(o.connections, [&](int i) {
        Player& p = players[static_cast<std::size_t>(i)];
        p.http = std::make_unique<httpbench::RawClient>("127.0.0.1", servers[0]->port());
        p.email = fmt::format("spinner{}@example.com", i);
        const std::string password = fmt::format("spin password {}", i);
        post(p, "/v1/accounts", {{"email", p.email}, {"password", password}});
    });
    for (auto& p : players)
        if (servers[0]->admin({"mark-verified", p.email}) != 0)
            throw std::runtime_error("mark-verified failed");
    onEveryPlayer(o.connections, [&](int i) {
        Player& p = players[static_cast<std::size_t>(i)];
        const std::string password = fmt::format("spin password {}", i);
        p.token = post(p, "/v1/sessions/password", {{"email", p.email}, {"password", password}})["token"];
        p.leaf = fmt::format("Codes/S{:05d}/LastLogin", i);
        // Player 7 writes "Codes/S00007/Email" here. The durable sets later write LastLogin under
        // the same code, so each player has a leaf of its own.
        post(p, "/v1/database/set", {{"path", fmt::format("Codes/S{:05d}/Email", i)}, {"value", p.email}});
    });
    std::printf("postgres cluster pid %d, %d instances with %d sessions each, %d connections\n",
                cluster.ServerPid(), o.instances, o.sessions, o.connections);

    Run measured(cluster, servers);
    // Replaces every connection and deals the players out in turn: with n = 2, players 0, 2, 4 go
    // to the first server and 1, 3, 5 to the second. Call it only between steps, as the players'
    // threads use these clients without a lock.
    auto useInstances = [&](int n) {
        for (std::size_t i = 0; i < players.size(); ++i)
            players[i].http = std::make_unique<httpbench::RawClient>(
                "127.0.0.1", servers[i % static_cast<std::size_t>(n)]->port());
    };
    const auto spinsEach = static_cast<std::size_t>(o.spins);
    // Every round issues fresh tokens and then spends them, with the same number of players
    // throughout, so the rounds differ in the number of servers used.
    for (int n = 1; n <= o.instances; ++n) {
        useInstances(n);
        auto issue = measured.measure(
            players, n,
            [&](Player& p, long) {
                // `call` throws on a failure, so the 200 below is reached only when a token has
                // been stored, and the spins can count on spinsEach tokens per player.
                auto served = call(p, "adServe", {{"unit", "Rewarded_Android"}});
                auto done =
                    call(p, "adComplete", {{"op", fmt::format("ad{}", ++p.op)}, {"adId", served["adId"]}});
                p.tokens.push_back(done["token"]);
                return 200;
            },
            [&](long k) { return static_cast<std::size_t>(k) < spinsEach; });
        // One measured call makes two requests, so 64 players with 300 each give 19200 calls and
        // 38400 requests. Rate and CPU are then per request, while the latencies still cover the
        // pair.
        issue.answered *= 2;
        report(fmt::format("adServe+adComplete x{}", n), issue);
        // Begun after the tokens were issued, so that only the spins are profiled. It is an
        // optional so that it can be ended before the round is over.
        std::optional<Profile> profile;
        if (n == 1)
            profile.emplace(o.perf, cluster.ServerPid());
        // The reset drops the statements of set-up and of the ad step from the statistics.
        if (n == 1 && o.statements)
            psql("CREATE EXTENSION IF NOT EXISTS pg_stat_statements; SELECT pg_stat_statements_reset()");
        auto spins = measured.measure(
            players, n,
            [&](Player& p, long k) {
                // Spends the k-th token, once each; k stays below spinsEach, the number issued in
                // this round.
                const json body = {{"data", {{"op", fmt::format("spin{}", ++p.op)}, {"token", p.tokens[k]}}}};
                // The bare status goes back, so a refused spin is counted and does not end the
                // run.
                return p.http->post("/v1/functions/spinWheel", body.dump(), p.token).status;
            },
            [&](long k) { return static_cast<std::size_t>(k) < spinsEach; });
        // Ends perf before the statistics are queried, which would otherwise appear in the
        // profile.
        profile.reset();
        // total_exec_time is in milliseconds: 50 ms over 100 calls show as 500 us each. The
        // percentage is the share of all recorded execution time, and the 25 costliest statements
        // are listed.
        if (n == 1 && o.statements)
            psql(
                "SELECT calls, round(total_exec_time::numeric * 1000 / calls, 1) AS us_each, "
                "round((total_exec_time / (SELECT sum(total_exec_time) FROM pg_stat_statements) * "
                "100)::numeric, 1) "
                "AS pct, left(regexp_replace(query, '\\s+', ' ', 'g'), 110) AS query FROM pg_stat_statements "
                "ORDER BY total_exec_time DESC LIMIT 25");
        // The next round counts k from 0 again and would otherwise pick tokens already spent.
        for (auto& p : players)
            p.tokens.clear();
        report(fmt::format("spinWheel x{}", n), spins);
    }

    useInstances(1);
    // One deadline for all players. It is tested before each call, so a call begun in time is
    // still finished and counted.
    const auto setsEnd = Clock::now() + std::chrono::duration<double>(o.seconds);
    auto sets = measured.measure(
        players, 1,
        [&](Player& p, long k) {
            // The number in the value changes with each call, so a player does not write the same
            // text twice in a row.
            const json body = {{"path", p.leaf}, {"value", fmt::format("login {}", k)}};
            return p.http->post("/v1/database/set", body.dump(), p.token).status;
        },
        [&](long) { return Clock::now() < setsEnd; });
    report("database/set x1", sets);

    // Every connection bets with the first player's session at once: the writes race on one wallet.
    if (servers[0]->admin({"adjust", players[0].email, "100000000", "bench stake"}) != 0)
        throw std::runtime_error("adjust failed");
    // Spread over all servers, so the bets on the one wallet meet in the database and not just
    // inside a single process.
    useInstances(o.instances);
    // All bets belong to one account, so their ids come from one shared counter; the players' own
    // counters would give the same id more than once.
    std::atomic<long> betOp{0};
    const std::string owner = players[0].token;
    // Each connection makes 50 bets of 30. With 64 connections the stakes come to 96000, and with
    // the permitted 512 to 768000, far below the coins added above, so the balance cannot run out.
    auto bets = measured.measure(
        players, o.instances,
        [&](Player& p, long) {
            const json body = {{"data",
                                {{"op", fmt::format("burst{}", betOp.fetch_add(1))},
                                 {"stake", 30},
                                 {"choice", 1},
                                 {"multiplier", 2}}}};
            // Sent with the first player's token whichever player's connection carries it.
            return p.http->post("/v1/functions/betHighLow", body.dump(), owner).status;
        },
        [&](long k) { return k < 50; });
    report(fmt::format("betHighLow one account x{}", o.instances), bets);
    // Stopped while the cluster is still running, since their database goes away with it at the
    // end of this function.
    for (auto& s : servers)
        s->stop();
    // Failed calls show in the report lines and do not change the exit code.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection or pipe closed at the other end then returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    Options o;
    CLI::App app{"PostgreSQL's cost per economy write, and instances on one database"};
    app.add_option("--instances", o.instances, "server instances on the database")->check(CLI::Range(1, 8));
    app.add_option("--connections", o.connections, "players, one connection each")->check(CLI::Range(1, 512));
    app.add_option("--sessions", o.sessions, "database sessions per instance")->check(CLI::Range(1, 64));
    app.add_option("--spins", o.spins, "spins per connection and step")->check(CLI::Range(1, 100000));
    app.add_option("--seconds", o.seconds, "seconds of durable sets")->check(CLI::Range(0.1, 60.0));
    app.add_option("--perf", o.perf, "perf record of the cluster during the first spins, to this file");
    app.add_flag("--statements", o.statements,
                 "the statements' cost during the first spins (pg_stat_statements)");
    CLI11_PARSE(app, argc, argv);
    // Each connection needs a descriptor, so the limit is raised before any is opened. Child
    // processes started later inherit it.
    httpbench::raiseOpenFileLimit();
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rewards-pg-spins: %s\n", e.what());
        return 1;
    }
}
