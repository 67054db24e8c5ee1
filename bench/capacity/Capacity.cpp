// rewards-capacity: how many people playing at a person's pace one set-up holds.
//
// Each player is a light coroutine (not a process, not a thread) making the app's calls at the
// app's pace. A session starts with a password sign-in, then what the app does after one: the
// refresh of the player's referral code node, the hand-over of referral coins owed to its referrer,
// the wallet and the collection of referral coins owed to the player. About every 10 s it is served
// an ad, watches it for longer than the server's minimum viewing time, completes it and spins the
// wheel with the completion token; now and then it bets on the High-Low game, and it asks for a
// cashout of its balance once that reaches the minimum and the waiting period has passed. While
// signed in it asks the wallet for news every minute and collects referral coins every five.
// Players are made (signed up, verified, their referral codes registered) before a step, and each
// step starts with every player in the middle of a session, so sessions start at their own pace.
// The players' requests reach the servers over a bounded pool of keep-alive connections per
// instance, as a reverse proxy holds to its upstream servers; the time a request waits for a free
// connection counts in its latency, as it would for the player.
//
// The program starts the servers (and, for PostgreSQL, a throwaway cluster) on loopback, then runs
// steps of growing player counts, each for a warm-up and a measured period, and reports for each
// step every call's p50/p99, the server's own request times, the servers' CPU and memory per
// thousand players, the busiest server threads and how late the client's own timers fired. The
// answer is the largest count whose every call kept its p99 under the limit with no call failing.
//
//   rewards-capacity --engine sqlite|postgresql --instances N --players 1000,5000,20000 --seconds 30
//                    [--lock /tmp/bench.lock] [--nice -10]
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "ServerProcess.h"
#include "support/PgCluster.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The calls a player makes, in the order reported.
const std::vector<std::string> callNames = {"signIn",           "adServe", "adComplete",       "spinWheel",
                                            "betHighLow",       "getsmth", "handOverReferral", "wallet",
                                            "collectReferrals", "set"};
enum Call { SignIn, AdServe, AdComplete, SpinWheel, BetHighLow, Cashout, HandOver, Wallet, Collect, TreeSet };

struct Options {
    std::string engine = "sqlite";
    int instances = 1;
    std::vector<int> players = {1000, 2000, 5000, 10000, 20000, 50000, 100000};
    int seconds = 30;        // measured per step, after a warm-up of one play cycle
    int connections = 2048;  // per instance: the proxy's upstream pool
    int clientThreads = 4;
    double p99LimitMs = 100;
    int sessionMinutes = 10;
    int cycleSeconds = 10;
    int refine = 2;             // steps between the last count that held and the first that did not
    int databaseSessions = 64;  // PostgreSQL sessions per instance (the `connections` setting)
    std::string lockFile;       // held (flock) for each step's play only, not while players are made
    bool cheapHash = false;     // passwords hashed at a trial's cost instead of the server's default
    int nice = 0;               // for every thread of the servers, the database and this program
};

struct Sample {
    std::vector<std::vector<double>> latencies = std::vector<std::vector<double>>(callNames.size());
    std::vector<std::uint64_t> failures = std::vector<std::uint64_t>(callNames.size());
    std::string firstFailure;
    std::vector<double> lateness;  // ms a player's timer fired after it was due: the client's own delay
};

struct Answer {
    int status = 0;
    std::string body;
};

// A keep-alive connection of the pool.
struct Conn {
    explicit Conn(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string in;
    bool open = false;
};

// One client thread's pool of connections to one instance. Single-threaded: its io_context's.
class Pool {
  public:
    Pool(asio::io_context& io, int port, std::size_t size) : _io(io), _port(port), _size(size) {}

    asio::awaitable<Answer> call(const std::string& request) {
        Conn* c = co_await take();
        Answer answer;
        for (int attempt = 0; attempt < 2; ++attempt) {
            boost::system::error_code error;
            if (!c->open) {
                c->socket = tcp::socket(_io);
                co_await c->socket.async_connect(
                    tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(_port)),
                    asio::redirect_error(asio::use_awaitable, error));
                if (error)
                    break;
                c->socket.set_option(tcp::no_delay(true));
                c->open = true;
                c->in.clear();
            }
            co_await asio::async_write(c->socket, asio::buffer(request),
                                       asio::redirect_error(asio::use_awaitable, error));
            std::size_t head = 0;
            if (!error)
                head = co_await asio::async_read_until(c->socket, asio::dynamic_buffer(c->in), "\r\n\r\n",
                                                       asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                // The server closed a connection kept idle (or after its request limit): once more.
                c->socket.close();
                c->open = false;
                continue;
            }
            const std::string headText = c->in.substr(0, head);
            answer.status = std::atoi(headText.c_str() + 9);
            std::size_t length = 0;
            std::string lower = headText;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            if (auto at = lower.find("content-length:"); at != std::string::npos)
                length = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
            if (c->in.size() < head + length)
                co_await asio::async_read(c->socket, asio::dynamic_buffer(c->in),
                                          asio::transfer_exactly(head + length - c->in.size()),
                                          asio::redirect_error(asio::use_awaitable, error));
            if (error) {
                c->socket.close();
                c->open = false;
                answer.status = 0;
                break;
            }
            answer.body = c->in.substr(head, length);
            c->in.erase(0, head + length);
            if (lower.find("connection: close") != std::string::npos) {
                c->socket.close();
                c->open = false;
            }
            break;
        }
        give(c);
        co_return answer;
    }

  private:
    struct Waiter {
        explicit Waiter(asio::io_context& io) : timer(io, Clock::time_point::max()) {}
        asio::steady_timer timer;
        Conn* conn = nullptr;
    };

    asio::awaitable<Conn*> take() {
        if (!_idle.empty()) {
            Conn* c = _idle.back();
            _idle.pop_back();
            co_return c;
        }
        if (_all.size() < _size) {
            _all.push_back(std::make_unique<Conn>(_io));
            co_return _all.back().get();
        }
        Waiter w(_io);
        _waiters.push_back(&w);
        boost::system::error_code ignored;
        co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return w.conn;
    }

    void give(Conn* c) {
        if (!_waiters.empty()) {
            Waiter* w = _waiters.front();
            _waiters.pop_front();
            w->conn = c;
            w->timer.cancel();
            return;
        }
        _idle.push_back(c);
    }

    asio::io_context& _io;
    int _port;
    std::size_t _size;
    std::vector<std::unique_ptr<Conn>> _all;
    std::vector<Conn*> _idle;
    std::deque<Waiter*> _waiters;
};

std::string post(const std::string& path, const std::string& body, const std::string& bearer = {}) {
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!bearer.empty())
        request += "Authorization: Bearer " + bearer + "\r\n";
    return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string& pathAndQuery) {
    return "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

struct Player {
    int index = 0;
    int instance = 0;
    std::string email;
    std::string password;
    std::string token;
    std::string code;  // the referral code the player registered when it was made
    std::int64_t balance = 0;
    std::int64_t adsSinceCashout = 0;
    Clock::time_point cashoutDue{};
    std::uint64_t ops = 0;
    bool signedUp = false;
    // The app's news marks (what the wallet's news told already), once a wallet reply gave them.
    std::optional<std::int64_t> seenEntry, seenEvent;
    // While signed in, the app asks the wallet for news every minute and collects referral coins
    // every five.
    Clock::time_point newsDue{}, collectionDue{};
};

// One client thread: its io_context, its pools (one per instance) and its share of the players.
struct Client {
    Client(const std::vector<int>& ports, std::size_t connectionsEach) {
        for (int port : ports)
            pools.push_back(std::make_unique<Pool>(io, port, connectionsEach));
    }
    asio::io_context io;
    std::vector<std::unique_ptr<Pool>> pools;
    std::vector<Player*> players;
    Sample sample;
    std::mt19937 random{std::random_device{}()};
};

struct Step {
    Clock::time_point measureFrom;
    Clock::time_point end;
    int minimumWithdraw = 500;
    std::chrono::seconds cashoutWait{120};
    std::chrono::milliseconds adView{6000};
    int cycleSeconds = 10;
    int sessionMinutes = 10;
};

asio::awaitable<void> sleepFor(Clock::duration d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    boost::system::error_code ignored;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// As sleepFor, noting how late the timer fired in the measured period: a client thread too busy to
// keep its players' pace would show here before it showed in the servers' figures.
asio::awaitable<void> paced(Client& client, const Step& step, Clock::duration d) {
    const auto due = Clock::now() + d;
    co_await sleepFor(d);
    if (due >= step.measureFrom && due < step.end)
        client.sample.lateness.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - due).count());
}

// A call, timed from when the player makes it; counted when it began in the measured period.
asio::awaitable<std::optional<nlohmann::json>> timed(Client& client, const Step& step, Player& p, int call,
                                                     const std::string& request) {
    const auto began = Clock::now();
    Answer a = co_await client.pools[static_cast<std::size_t>(p.instance)]->call(request);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    const bool counted = began >= step.measureFrom;
    if (a.status != 200) {
        if (counted) {
            ++client.sample.failures[static_cast<std::size_t>(call)];
            if (client.sample.firstFailure.empty())
                client.sample.firstFailure =
                    fmt::format("{} answered {}: {}", callNames[static_cast<std::size_t>(call)], a.status,
                                a.body.substr(0, 200));
        }
        co_return std::nullopt;
    }
    if (counted)
        client.sample.latencies[static_cast<std::size_t>(call)].push_back(ms);
    auto parsed = nlohmann::json::parse(a.body, nullptr, false);
    if (parsed.is_discarded())
        co_return std::nullopt;
    co_return parsed;
}

asio::awaitable<std::optional<nlohmann::json>> function(Client& client, const Step& step, Player& p, int call,
                                                        std::string data) {
    const std::string request = post("/v1/functions/" + callNames[static_cast<std::size_t>(call)],
                                     "{\"data\":" + data + "}", p.token);
    auto answer = co_await timed(client, step, p, call, request);
    if (!answer || !answer->contains("data"))
        co_return std::nullopt;
    auto& reply = (*answer)["data"];
    if (reply.contains("balance"))
        p.balance = reply["balance"].get<std::int64_t>();
    if (reply.contains("seenEntry") && reply["seenEntry"].is_number_integer() &&
        reply.contains("seenEvent") && reply["seenEvent"].is_number_integer()) {
        p.seenEntry = reply["seenEntry"].get<std::int64_t>();
        p.seenEvent = reply["seenEvent"].get<std::int64_t>();
    }
    co_return std::move(reply);
}

std::string opId(Player& p, const char* what) {
    return fmt::format("{}-{}-{}", what, p.index, ++p.ops);
}

asio::awaitable<bool> treeSet(Client& client, const Step& step, Player& p, const std::string& path,
                              const std::string& value) {
    const std::string request =
        post("/v1/database/set", nlohmann::json{{"path", path}, {"value", value}}.dump(), p.token);
    co_return (co_await timed(client, step, p, TreeSet, request)).has_value();
}

std::string dayText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &utc);
    return text;
}

// A session's start, as the app makes it: the password sign-in, then the refresh of the player's
// referral code node, the hand-over of referral coins owed to its referrer, the wallet, and the
// collection of referral coins owed to the player.
asio::awaitable<bool> signIn(Client& client, const Step& step, Player& p) {
    // Made before the co_await: a braced temporary inside one trips the compiler.
    const std::string request =
        post("/v1/sessions/password", nlohmann::json{{"email", p.email}, {"password", p.password}}.dump());
    auto session = co_await timed(client, step, p, SignIn, request);
    if (!session || !session->contains("token"))
        co_return false;
    p.token = (*session)["token"].get<std::string>();
    co_await treeSet(client, step, p, "Codes/" + p.code + "/LastLogin", dayText());
    co_await function(client, step, p, HandOver, "{\"op\":\"" + opId(p, "handover") + "\"}");
    co_await function(client, step, p, Wallet, "{}");
    co_await function(client, step, p, Collect, "{\"op\":\"" + opId(p, "collect") + "\"}");
    p.newsDue = Clock::now() + std::chrono::seconds(60);
    p.collectionDue = Clock::now() + std::chrono::seconds(300);
    co_return true;
}

// One player for the length of a step.
asio::awaitable<void> play(Client& client, const Step& step, Player& p) {
    std::uniform_int_distribution<int> startIn(0, step.cycleSeconds * 1000);
    co_await sleepFor(std::chrono::milliseconds(startIn(client.random)));
    // Every player is in the middle of a session when the step starts (its sign-up's, or the
    // previous step's): sessions then start at the pace they would, not all at once.
    std::uniform_real_distribution<double> chance(0, 1);
    // A new session starts with the chance that one of this length starts within a cycle.
    const double sessionChance = static_cast<double>(step.cycleSeconds) / (60.0 * step.sessionMinutes);
    if (p.newsDue == Clock::time_point{}) {  // somewhere in the middle of its session
        std::uniform_int_distribution<int> news(0, 60000), collection(0, 300000);
        p.newsDue = Clock::now() + std::chrono::milliseconds(news(client.random));
        p.collectionDue = Clock::now() + std::chrono::milliseconds(collection(client.random));
    }
    while (Clock::now() < step.end) {
        const auto cycleStart = Clock::now();
        if (p.token.empty() || chance(client.random) < sessionChance) {
            if (!co_await signIn(client, step, p)) {
                co_await paced(client, step, std::chrono::seconds(step.cycleSeconds));
                continue;
            }
        }
        const std::string serve = nlohmann::json{{"unit", "Rewarded_Android"}}.dump();
        auto served = co_await function(client, step, p, AdServe, serve);
        if (served && served->contains("adId")) {
            co_await paced(client, step, step.adView);  // the player watches the ad
            const std::string complete =
                nlohmann::json{{"op", opId(p, "ad")}, {"adId", (*served)["adId"]}}.dump();
            auto done = co_await function(client, step, p, AdComplete, complete);
            if (done && done->contains("token")) {
                ++p.adsSinceCashout;
                const std::string spin =
                    nlohmann::json{{"op", opId(p, "spin")}, {"token", (*done)["token"]}}.dump();
                co_await function(client, step, p, SpinWheel, spin);
            }
        }
        if (chance(client.random) < 0.2 && p.balance >= 30) {
            const std::string bet = nlohmann::json{
                {"op", opId(p, "bet")},
                {"stake", 30},
                {"choice", static_cast<int>(chance(client.random) < 0.5)},
                {"multiplier", 2}}.dump();
            co_await function(client, step, p, BetHighLow, bet);
        }
        if (p.balance >= step.minimumWithdraw && p.adsSinceCashout >= 3 && Clock::now() >= p.cashoutDue) {
            const std::string cashout = nlohmann::json{
                {"coins", p.balance},
                {"email", fmt::format("wallet{}@capacity.example", p.index)},
                {"adswatched", p.adsSinceCashout},
                {"extracoins", 0},
                {"op", opId(p, "cashout")}}.dump();
            auto decided = co_await function(client, step, p, Cashout, cashout);
            if (decided && decided->contains("amount")) {
                p.adsSinceCashout = 0;
                p.cashoutDue = Clock::now() + step.cashoutWait;
            }
        }
        if (Clock::now() >= p.newsDue) {
            p.newsDue += std::chrono::seconds(60);
            const std::string marks =
                p.seenEntry ? nlohmann::json{{"seenEntry", *p.seenEntry}, {"seenEvent", *p.seenEvent}}.dump()
                            : std::string("{\"seenEntry\":null,\"seenEvent\":null}");  // none yet
            co_await function(client, step, p, Wallet, marks);
        }
        if (Clock::now() >= p.collectionDue) {
            p.collectionDue += std::chrono::seconds(300);
            co_await function(client, step, p, Collect, "{\"op\":\"" + opId(p, "collect") + "\"}");
        }
        std::uniform_int_distribution<int> jitter(-2000, 2000);
        const auto next =
            cycleStart + std::chrono::milliseconds(step.cycleSeconds * 1000 + jitter(client.random));
        if (next > Clock::now())
            co_await paced(client, step, next - Clock::now());
    }
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// CPU seconds (user + system) of a process and, with `children`, of the processes it started.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    if (fields.size() < 13)
        return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The database cluster's processes: the server and its children (backends, writer, WAL writer...).
std::vector<pid_t> clusterProcesses(pid_t server) {
    std::vector<pid_t> out{server};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == server)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

double databaseCpuSeconds(pid_t server) {
    if (server <= 0)
        return 0;
    double total = 0;
    for (pid_t pid : clusterProcesses(server))
        total += cpuSeconds(pid);
    return total;
}

// CPU seconds of each thread of a process, by thread id.
std::map<pid_t, double> threadCpuSeconds(pid_t pid) {
    std::map<pid_t, double> out;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string name = entry.path().filename();
        const pid_t tid = static_cast<pid_t>(std::atol(name.c_str()));
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;)
            fields.push_back(field);
        if (fields.size() < 13)
            continue;
        out[tid] =
            (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return out;
}

// The busiest threads between two readings, in cores: a thread near 1.0 is a serial bound.
std::string busiestThreads(const std::map<pid_t, double>& at, const std::map<pid_t, double>& end,
                           double seconds, std::size_t shown) {
    std::vector<double> cores;
    for (const auto& [tid, cpu] : end) {
        auto before = at.find(tid);
        cores.push_back((cpu - (before == at.end() ? 0.0 : before->second)) / seconds);
    }
    std::sort(cores.rbegin(), cores.rend());
    std::string text;
    for (std::size_t i = 0; i < std::min(shown, cores.size()); ++i)
        text += fmt::format("{}{:.2f}", i == 0 ? "" : " ", cores[i]);
    return fmt::format("{} of {} threads", text, cores.size());
}

// The request-time histograms of one instance by route: route -> (upper bound -> cumulative count).
using RouteTimes = std::map<std::string, std::map<double, double>>;
RouteTimes routeTimesOf(int port) {
    RouteTimes out;
    try {
        httpbench::RawClient http("127.0.0.1", port);
        auto a = http.get("/metrics");
        std::istringstream lines(a.body);
        const std::string prefix = "rewards_http_request_seconds_bucket{";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) != 0)
                continue;
            auto route = line.find("route=\"");
            auto le = line.find("le=\"");
            if (route == std::string::npos || le == std::string::npos)
                continue;
            route += 7;
            le += 4;
            const std::string name = line.substr(route, line.find('"', route) - route);
            const std::string bound = line.substr(le, line.find('"', le) - le);
            out[name][bound == "+Inf" ? 1e9 : std::stod(bound)] = std::stod(line.substr(line.rfind(' ') + 1));
        }
    } catch (const std::exception&) {
    }
    return out;
}

// What the server itself took per route over the period: the bucket bound its p99 falls under and
// the share of requests over `limitMs`. Beside the players' own figures, it tells the server's time
// from the time a request waited in the client or on the network.
std::string serverTimes(const RouteTimes& at, const RouteTimes& end, double limitMs) {
    std::string text;
    for (const auto& [route, buckets] : end) {
        std::map<double, double> delta;
        for (const auto& [bound, count] : buckets) {
            double before = 0;
            if (auto r = at.find(route); r != at.end())
                if (auto b = r->second.find(bound); b != r->second.end())
                    before = b->second;
            delta[bound] = count - before;
        }
        const double total = delta.empty() ? 0 : delta.rbegin()->second;
        if (total < 10)
            continue;
        double p99 = 0, under = 0;
        for (const auto& [bound, count] : delta) {
            if (p99 == 0 && count >= 0.99 * total)
                p99 = bound;
            if (bound * 1000 <= limitMs + 1e-9)
                under = count;
        }
        text += fmt::format("\n    {:<28} {:>9.0f} requests, p99 under {:>6} ms, {:.2f}% over {:.0f} ms",
                            route, total, p99 >= 1e9 ? std::string("inf") : fmt::format("{:g}", p99 * 1000),
                            100.0 * (total - under) / total, limitMs);
    }
    return text;
}

// The storage's commit figures of one instance, from its metrics.
struct Commits {
    double seconds = 0, count = 0, writes = 0;
};
Commits commitsOf(int port) {
    Commits c;
    try {
        httpbench::RawClient http("127.0.0.1", port);
        auto a = http.get("/metrics");
        std::istringstream lines(a.body);
        for (std::string line; std::getline(lines, line);) {
            auto value = [&] { return std::stod(line.substr(line.rfind(' ') + 1)); };
            if (line.rfind("rewards_storage_commit_seconds_sum", 0) == 0)
                c.seconds = value();
            else if (line.rfind("rewards_storage_commit_seconds_count", 0) == 0)
                c.count = value();
            else if (line.rfind("rewards_storage_commit_batch_size_sum", 0) == 0)
                c.writes = value();
        }
    } catch (const std::exception&) {
    }
    return c;
}

struct StepResult {
    int players = 0;
    bool held = false;
    std::vector<double> p50, p99;
    std::vector<std::size_t> counts;
    std::vector<std::uint64_t> failures;
    std::string firstFailure;
    double serverCores = 0;    // CPU of the rewards-server instances, in cores
    double databaseCores = 0;  // of the PostgreSQL cluster
    double serverMiB = 0;      // resident memory of the instances together, at the end
    double clientCores = 0;
    double clientLateP99 = 0;  // ms
};

// Sets the nice value of every thread of a process (Linux keeps one per thread).
void reniceThreads(pid_t pid, int nice) {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        setpriority(PRIO_PROCESS, static_cast<id_t>(std::atol(entry.path().filename().c_str())), nice);
}

// The shared benchmark lock, held while players play (never while they are made).
class BenchLock {
  public:
    explicit BenchLock(const std::string& path) {
        if (path.empty())
            return;
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (_fd < 0)
            throw std::runtime_error("cannot open the lock file " + path);
        const auto began = Clock::now();
        if (::flock(_fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot take the lock " + path);
        std::printf("  lock taken after %.1f s\n",
                    std::chrono::duration<double>(Clock::now() - began).count());
        std::fflush(stdout);
    }
    ~BenchLock() {
        if (_fd >= 0)
            ::close(_fd);
    }
    BenchLock(const BenchLock&) = delete;
    BenchLock& operator=(const BenchLock&) = delete;

  private:
    int _fd = -1;
};

class Run {
  public:
    explicit Run(const Options& o) : _o(o) {}

    int main() {
        httpbench::raiseOpenFileLimit();
        startServers();
        std::vector<int> ports;
        for (auto& s : _servers)
            ports.push_back(s->port());
        for (int t = 0; t < _o.clientThreads; ++t)
            _clients.push_back(std::make_unique<Client>(
                ports, static_cast<std::size_t>(std::max(1, _o.connections / _o.clientThreads))));
        _baseMiB = serverMiB();

        std::printf(
            "%s, %d instance(s)%s; pool of %d connections per instance; %d client threads; a play "
            "cycle every %d s, a session every %d minutes; passwords hashed at %s; p99 limit %.0f ms\n",
            _o.engine.c_str(), _o.instances,
            _cluster ? fmt::format(" of {} database sessions each", _o.databaseSessions).c_str() : "",
            _o.connections, _o.clientThreads, _o.cycleSeconds, _o.sessionMinutes,
            _o.cheapHash ? "a trial's cost" : "the server's default cost", _o.p99LimitMs);
        if (_o.nice != 0)
            std::printf("servers, database and players at nice %d while they play\n", _o.nice);
        std::printf("server memory at start %.1f MiB\n", _baseMiB);
        std::fflush(stdout);
        int held = 0, failed = 0;
        for (int n : _o.players) {
            auto r = step(n);
            if (r.held) {
                held = n;
            } else {
                failed = n;
                break;
            }
        }
        for (int i = 0; i < _o.refine && failed > 0 && held > 0 && failed - held > held / 10; ++i) {
            int mid = (held + failed) / 2;
            auto r = step(mid);
            (r.held ? held : failed) = mid;
        }
        std::printf("\nRESULT %s instances=%d largest players with every call's p99 under %.0f ms: %d%s\n",
                    _o.engine.c_str(), _o.instances, _o.p99LimitMs, held,
                    failed == 0 ? " (the largest count tried)" : "");
        for (auto& s : _servers)
            s->stop();
        return 0;
    }

  private:
    void startServers() {
        nlohmann::json settings = {
            {"cashout", {{"waitingDays", 120.0 / 86400}}},
            {"economy", {{"environmentId", "capacity-run"}}},
            // Every player comes from the one loopback address, which per-address limits would stop.
            {"abuse",
             {{"accountsPerClient", 10000000}, {"mailsPerClient", 10000000}, {"mailsPerAddress", 1000}}},
            {"http", {{"keepAliveMaxRequests", 100000000}, {"keepAliveTimeoutMs", 600000}}},
            {"log", {{"level", "warn"}}},
        };
        // The password hash at the server's own cost unless asked otherwise (quick trials only).
        if (_o.cheapHash)
            settings["argon2"] = {{"timeCost", 1}, {"memoryKiB", 1024}};
        if (_o.engine == "postgresql") {
            _cluster = std::make_unique<testsupport::PgCluster>(
                testsupport::PgCluster::Options{{"max_connections=400", "shared_buffers=256MB"}});
            if (!_cluster->Available())
                throw std::runtime_error("no PostgreSQL cluster: " + _cluster->Problem());
            settings["databaseUrl"] = _cluster->CreateDatabase("capacity");
            settings["connections"] = _o.databaseSessions;
        } else {
            std::filesystem::create_directories(_root.path() / "shared");
            settings["databaseUrl"] = "sqlite:" + (_root.path() / "shared" / "backend.sqlite3").string();
        }
        for (int i = 0; i < _o.instances; ++i) {
            auto dir = _root.path() / ("server" + std::to_string(i));
            std::filesystem::create_directories(dir);
            _servers.push_back(std::make_unique<wiretest::ServerProcess>(dir, settings));
            if (i > 0) {  // one identity signing key for every instance
                auto key = std::filesystem::path("identity") / "signing-key.pem";
                std::filesystem::create_directories(_servers[i]->dataDir() / "identity");
                std::filesystem::copy_file(_servers[0]->dataDir() / key, _servers[i]->dataDir() / key);
            }
            _servers.back()->start(httpbench::quietPort());
            if (i == 0) {
                std::string out;
                if (_servers[0]->admin({"set-remote-value", "capacity-run", "MINIMUM_WITHDRAW", "500"},
                                       &out) != 0)
                    throw std::runtime_error("admin command failed: " + out);
            }
        }
    }

    double serverMiB() const {
        double kib = 0;
        for (auto& s : _servers)
            kib += static_cast<double>(residentKiB(s->pid()));
        return kib / 1024.0;
    }

    double serverCpu() const {
        double total = 0;
        for (auto& s : _servers)
            total += cpuSeconds(s->pid());
        return total;
    }

    // Runs `body(client)` as a coroutine per client thread's share, all threads at once, to the end.
    template <class Body>
    void onClients(Body body) {
        std::vector<std::thread> threads;
        for (auto& c : _clients) {
            c->io.restart();
            body(*c);
            threads.emplace_back([&c] { c->io.run(); });
        }
        for (auto& t : threads)
            t.join();
    }

    void collectLinks(std::vector<std::string>& links) {
        for (auto& s : _servers) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(s->dataDir() / "outbox", ec)) {
                if (entry.path().extension() != ".eml" || _readMails.count(entry.path().string()))
                    continue;
                std::ifstream in(entry.path());
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                auto at = text.find("/auth/verify?token=");
                if (at == std::string::npos)
                    continue;  // another mail, or one still being written
                auto end = text.find_first_of(" \r\n\"<>", at);
                if (end == std::string::npos)
                    continue;
                _readMails.insert(entry.path().string());
                links.push_back(text.substr(at, end - at));
            }
        }
    }

    // A distinct code of the app's alphabet for each player.
    static std::string codeOf(int index) {
        static constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
        std::string code(6, alphabet[0]);
        for (int k = 5, rest = index; k >= 0; --k, rest /= static_cast<int>(alphabet.size()))
            code[static_cast<std::size_t>(k)] = alphabet[static_cast<std::size_t>(rest) % alphabet.size()];
        return code;
    }

    // Signs up the players not yet made, opens their verification links and registers their codes.
    void makePlayers(int n) {
        const int before = static_cast<int>(_players.size());
        if (n <= before)
            return;
        const auto began = Clock::now();
        for (int i = before; i < n; ++i) {
            auto p = std::make_unique<Player>();
            p->index = i;
            p->instance = i % _o.instances;
            p->email = fmt::format("player{}-{}@capacity.example", i, _runId);
            p->password = "capacity password " + std::to_string(i);
            _players.push_back(std::move(p));
        }
        // Sign-ups, 64 at once per client thread.
        std::atomic<int> next{before};
        std::atomic<int> refused{0};
        onClients([&](Client& c) {
            for (int worker = 0; worker < 64; ++worker) {
                asio::co_spawn(
                    c.io,
                    [&]() -> asio::awaitable<void> {
                        for (int i; (i = next.fetch_add(1)) < n;) {
                            Player& p = *_players[static_cast<std::size_t>(i)];
                            const std::string request =
                                post("/v1/accounts",
                                     nlohmann::json{{"email", p.email}, {"password", p.password}}.dump());
                            Pool& pool = *c.pools[static_cast<std::size_t>(p.instance)];
                            auto a = co_await pool.call(request);
                            auto made = nlohmann::json::parse(a.body, nullptr, false);
                            if (a.status != 200 || !made.is_object() || !made.contains("token")) {
                                ++refused;
                                continue;
                            }
                            // The sign-up's session is the player's first.
                            p.token = made["token"].get<std::string>();
                            // The app asks for the verification mail once the account is made.
                            const std::string ask = post("/v1/accounts/me/verification", "{}", p.token);
                            if ((co_await pool.call(ask)).status != 200)
                                ++refused;
                        }
                    },
                    asio::detached);
            }
        });
        if (refused > 0)
            throw std::runtime_error(fmt::format("{} sign-ups were refused", refused.load()));
        // The verification links from every instance's outbox (each mail is read once); mail goes out
        // from a queue of its own, so it may take a moment to arrive.
        std::vector<std::string> links;
        const auto waitUntil = Clock::now() + 60s;
        while (static_cast<int>(links.size()) < n - before && Clock::now() < waitUntil) {
            collectLinks(links);
            if (static_cast<int>(links.size()) < n - before)
                std::this_thread::sleep_for(100ms);
        }
        std::atomic<std::size_t> nextLink{0};
        std::atomic<int> unverified{0};
        onClients([&](Client& c) {
            for (int worker = 0; worker < 64; ++worker) {
                asio::co_spawn(
                    c.io,
                    [&]() -> asio::awaitable<void> {
                        for (std::size_t i; (i = nextLink.fetch_add(1)) < links.size();) {
                            const std::string request = get(links[i]);
                            auto a = co_await c.pools[0]->call(request);
                            if (a.status >= 400)
                                ++unverified;
                        }
                    },
                    asio::detached);
            }
        });
        if (unverified > 0 || static_cast<int>(links.size()) < n - before)
            throw std::runtime_error(
                fmt::format("{} of {} verification links failed ({} mails in the first outbox)",
                            unverified.load() + (n - before - static_cast<int>(links.size())), n - before,
                            wiretest::outboxSize(_servers[0]->dataDir())));
        // Each registers its referral code as the app does on a first sign-in: asks whether the
        // account owns one, looks at the drawn code's node, claims it and adds its address.
        next = before;
        std::atomic<int> unregistered{0};
        onClients([&](Client& c) {
            for (int worker = 0; worker < 64; ++worker) {
                asio::co_spawn(
                    c.io,
                    [&]() -> asio::awaitable<void> {
                        for (int i; (i = next.fetch_add(1)) < n;) {
                            Player& p = *_players[static_cast<std::size_t>(i)];
                            Pool& pool = *c.pools[static_cast<std::size_t>(p.instance)];
                            p.code = codeOf(i);
                            const std::string node = "Codes/" + p.code;
                            const std::string steps[] = {
                                post("/v1/functions/referralCode", "{\"data\":{}}", p.token),
                                post("/v1/database/read", nlohmann::json{{"path", node}}.dump(), p.token),
                                post("/v1/database/set",
                                     nlohmann::json{{"path", node + "/LastLogin"}, {"value", dayText()}}
                                         .dump(),
                                     p.token),
                                post("/v1/database/set",
                                     nlohmann::json{{"path", node + "/Email"}, {"value", p.email}}.dump(),
                                     p.token)};
                            for (const std::string& request : steps)
                                if ((co_await pool.call(request)).status != 200) {
                                    ++unregistered;
                                    break;
                                }
                        }
                    },
                    asio::detached);
            }
        });
        if (unregistered > 0)
            throw std::runtime_error(
                fmt::format("{} referral codes were not registered", unregistered.load()));
        std::printf("  made %d players in %.1f s\n", n - before,
                    std::chrono::duration<double>(Clock::now() - began).count());
        std::fflush(stdout);
    }

    StepResult step(int n) {
        std::printf("\nstep: %d players\n", n);
        std::fflush(stdout);
        makePlayers(n);
        BenchLock lock(_o.lockFile);
        if (_o.nice != 0) {
            // Run as on a machine of their own: ahead of whatever else the machine runs meanwhile.
            for (auto& server : _servers)
                reniceThreads(server->pid(), _o.nice);
            if (_cluster)
                for (pid_t pid : clusterProcesses(_cluster->ServerPid()))
                    reniceThreads(pid, _o.nice);
            reniceThreads(getpid(), _o.nice);
        }
        for (auto& c : _clients) {
            c->players.clear();
            c->sample = Sample{};
        }
        for (int i = 0; i < n; ++i)
            _clients[static_cast<std::size_t>(i % _o.clientThreads)]->players.push_back(
                _players[static_cast<std::size_t>(i)].get());

        Step s;
        s.cycleSeconds = _o.cycleSeconds;
        s.sessionMinutes = _o.sessionMinutes;
        const auto start = Clock::now();
        s.measureFrom = start + std::chrono::seconds(2 * _o.cycleSeconds);  // every player under way
        s.end = s.measureFrom + std::chrono::seconds(_o.seconds);
        double cpuAt = 0, dbCpuAt = 0, clientCpuAt = 0;
        Commits commitsAt, commitsEnd;
        std::map<pid_t, double> threadsAt, threadsEnd;
        RouteTimes timesAt, timesEnd;
        bool sampled = false;
        // The CPU figures cover the measured period only.
        std::thread sampler([&] {
            std::this_thread::sleep_until(s.measureFrom);
            cpuAt = serverCpu();
            dbCpuAt = databaseCpuSeconds(_cluster ? _cluster->ServerPid() : 0);
            clientCpuAt = cpuSeconds(getpid());
            commitsAt = commitsOf(_servers[0]->port());
            threadsAt = threadCpuSeconds(_servers[0]->pid());
            timesAt = routeTimesOf(_servers[0]->port());
            sampled = true;
        });
        double cpuEnd = 0, dbCpuEnd = 0, clientCpuEnd = 0;
        std::thread endSampler([&] {
            std::this_thread::sleep_until(s.end);
            cpuEnd = serverCpu();
            dbCpuEnd = databaseCpuSeconds(_cluster ? _cluster->ServerPid() : 0);
            clientCpuEnd = cpuSeconds(getpid());
            commitsEnd = commitsOf(_servers[0]->port());
            threadsEnd = threadCpuSeconds(_servers[0]->pid());
            timesEnd = routeTimesOf(_servers[0]->port());
        });
        onClients([&](Client& c) {
            for (Player* p : c.players)
                asio::co_spawn(c.io, play(c, s, *p), asio::detached);
        });
        sampler.join();
        endSampler.join();

        StepResult r;
        r.players = n;
        const double seconds = static_cast<double>(_o.seconds);
        r.serverCores = sampled ? (cpuEnd - cpuAt) / seconds : 0;
        r.databaseCores = sampled ? (dbCpuEnd - dbCpuAt) / seconds : 0;
        r.clientCores = sampled ? (clientCpuEnd - clientCpuAt) / seconds : 0;
        r.serverMiB = serverMiB();
        r.held = true;
        std::printf("  %-16s %9s %9s %9s %8s\n", "call", "calls", "p50 ms", "p99 ms", "failed");
        std::uint64_t calls = 0;
        for (std::size_t k = 0; k < callNames.size(); ++k) {
            std::vector<double> all;
            std::uint64_t failures = 0;
            for (auto& c : _clients) {
                all.insert(all.end(), c->sample.latencies[k].begin(), c->sample.latencies[k].end());
                failures += c->sample.failures[k];
                if (r.firstFailure.empty())
                    r.firstFailure = c->sample.firstFailure;
            }
            const double p50 = percentile(all, 0.5), p99 = percentile(all, 0.99);
            calls += all.size();
            r.p50.push_back(p50);
            r.p99.push_back(p99);
            r.counts.push_back(all.size());
            r.failures.push_back(failures);
            if (failures > 0 || p99 > _o.p99LimitMs)
                r.held = false;
            std::printf("  %-16s %9zu %9.2f %9.2f %8llu\n", callNames[k].c_str(), all.size(), p50, p99,
                        static_cast<unsigned long long>(failures));
        }
        std::vector<double> late;
        for (auto& c : _clients)
            late.insert(late.end(), c->sample.lateness.begin(), c->sample.lateness.end());
        const double lateP99 = percentile(late, 0.99);
        const double lateMax = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
        r.clientLateP99 = lateP99;
        const double perThousand = 1000.0 / n;
        std::printf("  %.0f calls/s; servers %.2f cores (%.3f per 1000 players)",
                    static_cast<double>(calls) / seconds, r.serverCores, r.serverCores * perThousand);
        if (_cluster)
            std::printf(", PostgreSQL %.2f cores (%.3f per 1000)", r.databaseCores,
                        r.databaseCores * perThousand);
        std::printf(
            "; server memory %.1f MiB (%.2f MiB per 1000 players above the %.1f at start); client %.2f "
            "cores\n",
            r.serverMiB, (r.serverMiB - _baseMiB) * perThousand, _baseMiB, r.clientCores);
        if (const double commits = commitsEnd.count - commitsAt.count; commits > 0)
            std::printf("  first instance: %.0f commits/s of %.1f writes each, %.2f ms a commit\n",
                        commits / seconds, (commitsEnd.writes - commitsAt.writes) / commits,
                        1000 * (commitsEnd.seconds - commitsAt.seconds) / commits);
        std::printf("  client: its timers fired %.2f ms late at p99 (%.1f ms at most) on %d threads\n",
                    lateP99, lateMax, _o.clientThreads);
        std::printf("  first instance's own request times:%s\n",
                    serverTimes(timesAt, timesEnd, _o.p99LimitMs).c_str());
        std::printf("  first instance's busiest threads (cores): %s\n",
                    busiestThreads(threadsAt, threadsEnd, seconds, 5).c_str());
        if (!r.firstFailure.empty())
            std::printf("  first failure: %s\n", r.firstFailure.c_str());
        std::printf("  %s\n", r.held ? "HELD" : "NOT HELD");
        std::fflush(stdout);
        return r;
    }

    Options _o;
    wiretest::TempDir _root;
    std::unique_ptr<testsupport::PgCluster> _cluster;
    std::vector<std::unique_ptr<wiretest::ServerProcess>> _servers;
    std::vector<std::unique_ptr<Client>> _clients;
    std::vector<std::unique_ptr<Player>> _players;
    std::set<std::string> _readMails;
    std::string _runId = std::to_string(std::random_device{}() % 1000000);
    double _baseMiB = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"How many players at a person's pace a set-up of rewards-server holds"};
    app.add_option("--engine", o.engine, "sqlite or postgresql")
        ->check(CLI::IsMember({"sqlite", "postgresql"}));
    app.add_option("--instances", o.instances, "Server instances on the one database")
        ->check(CLI::Range(1, 16));
    app.add_option("--players", o.players, "Player counts to try, in order (comma-separated)")
        ->delimiter(',');
    app.add_option("--seconds", o.seconds, "Measured seconds per step (after two play cycles)")
        ->check(CLI::Range(5, 600));
    app.add_option("--connections", o.connections, "Pooled connections per instance")
        ->check(CLI::Range(1, 8000));
    app.add_option("--client-threads", o.clientThreads, "Client threads")->check(CLI::Range(1, 64));
    app.add_option("--p99-ms", o.p99LimitMs, "The p99 every call must stay under");
    app.add_option("--session-minutes", o.sessionMinutes, "A player's session; each starts with a sign-in")
        ->check(CLI::Range(1, 600));
    app.add_option("--cycle-seconds", o.cycleSeconds, "Seconds between a player's spins")
        ->check(CLI::Range(7, 600));
    app.add_option("--database-sessions", o.databaseSessions, "PostgreSQL sessions per instance")
        ->check(CLI::Range(1, 96));
    app.add_flag("--cheap-hash", o.cheapHash,
                 "Hash passwords at a trial's cost (1 pass, 1 MiB) instead of the server's default");
    app.add_option("--nice", o.nice,
                   "Nice value for the servers', the database's and this program's threads while they play "
                   "(negative: ahead of the machine's other work; needs the right to)")
        ->check(CLI::Range(-20, 19));
    app.add_option("--lock", o.lockFile,
                   "A lock file (flock) held for each step's play, released while players are made");
    app.add_option("--refine", o.refine, "Steps between the last count that held and the first that did not");
    CLI11_PARSE(app, argc, argv);
    if (o.engine == "sqlite" && o.instances > 1) {
        std::fprintf(stderr, "rewards-capacity: SQLite serves one instance on one host\n");
        return 2;
    }
    try {
        return Run(o).main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rewards-capacity: %s\n", e.what());
        return 1;
    }
}
