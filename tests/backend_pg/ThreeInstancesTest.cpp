// Three rewards-server processes on one PostgreSQL database behind haproxy (on loopback), as an
// operator runs them: each with a copy of the same identity key file and nothing else shared.
// Every request opens its own connection, so a player's calls spread over all three. Sign-up,
// identity-provider sign-in, ads, spins and a cashout go through the proxy; the signing key is
// rotated at one instance in the middle, and one instance is killed: no acknowledged spin is lost,
// every balance is its ledger, and sign-in keeps working at the two left.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <regex>

#include <fmt/format.h>

#include "FunctionCaller.h"
#include "PgDatabases.h"
#include "ServerProcess.h"
#include "WireTestSupport.h"

// Starts three server processes on one database with haproxy in front, plays through the proxy and
// compares what the players were told with what the ledger holds. Each player's tally grows only
// on a 200 reply, while the ledger is read at the end through the admin command, so the two sides
// are counted independently. The order matters: tokens are issued before the key rotation, metrics
// are read before the kill, and the cashout comes after the last spin.
extern char** environ;

namespace backend::test {
namespace {

constexpr const char* haproxyProgram = "/usr/sbin/haproxy";

// The port is left at 0 in the bind, so the kernel picks an unused one and getsockname reads it
// back. The socket is closed again because haproxy has to bind that number itself.
int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// haproxy in the foreground on a loopback port, round robin over the servers, each checked on
// /ready; a connection a dead server refuses is tried at another.
class Haproxy {
  public:
    // Writes the configuration, then spawns haproxy on it. The port is chosen in the initialiser
    // because the configuration text needs it.
    Haproxy(const std::filesystem::path& dir, const std::vector<int>& ports) : _port(freePort()) {
        const auto config = dir / "haproxy.cfg";
        std::ofstream out(config);
        // With "fall 1" a single failed check takes a server out, and checks run every 200 ms, so
        // a killed instance soon gets no new requests. Until then "retries" and "option
        // redispatch" move a refused connection to another server. "rise 2" asks for two good
        // checks before a server that was down returns.
        out << "global\n  maxconn 512\n"
            << "defaults\n  mode http\n  timeout connect 1s\n  timeout client 30s\n  timeout server 30s\n"
            << "  retries 3\n  option redispatch\n  option http-server-close\n"
            << "frontend players\n  bind 127.0.0.1:" << _port << "\n  default_backend rewards\n"
            << "backend rewards\n  balance roundrobin\n  option httpchk GET /ready\n"
            << "  default-server inter 200ms fall 1 rise 2\n";
        for (std::size_t i = 0; i < ports.size(); ++i)
            out << "  server s" << i << " 127.0.0.1:" << ports[i] << " check\n";
        // Closed before the spawn so that the buffered text is in the file when haproxy reads it.
        out.close();
        _log = (dir / "haproxy.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The order of these two actions counts: descriptor 1 is opened on the log first, then
        // copied to 2, so that both output streams end up in the one file.
        posix_spawn_file_actions_addopen(&actions, 1, _log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // argv needs writable char pointers, so the arguments are named strings that live until
        // the spawn has returned. "-db" keeps haproxy from going to the background, so _pid stays
        // the process the destructor has to stop.
        std::string program = haproxyProgram, db = "-db", f = "-f", file = config.string();
        char* argv[] = {program.data(), db.data(), f.data(), file.data(), nullptr};
        // On failure the value of _pid is unspecified, so it is set back to -1 for running() and
        // the destructor.
        if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Haproxy() {
        // The guard matters: kill with -1 would signal every process this user may signal. Waiting
        // afterwards reaps the child.
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}", _port); }
    // True once the spawn succeeded, which does not yet mean haproxy accepts connections; the test
    // polls a route for that.
    bool running() const { return _pid > 0; }
    std::string log() const {
        std::ifstream in(_log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

  private:
    int _port;
    pid_t _pid = -1;
    std::string _log;
};

// What a route answered with 200 at one instance, from its /metrics.
int served(const wiretest::ServerProcess& server, const std::string& route) {
    httplib::Client c("127.0.0.1", server.port());
    auto res = c.Get("/metrics");
    // -1 means the instance did not answer; 0 means it answered but has no such line.
    if (!res)
        return -1;
    // Braces and slashes in the route are escaped for the pattern: "/v1/functions/{name}" becomes
    // "\/v1\/functions\/\{name\}". Unescaped, the braces would be read as a repeat count.
    std::regex line("rewards_http_requests_total\\{route=\"" + std::regex_replace(route, std::regex(R"([{}/])"), R"(\$&)") +
                    "\",status=\"200\"\\} ([0-9]+)");
    std::smatch m;
    return std::regex_search(res->body, m, line) ? std::stoi(m[1]) : 0;
}

TEST(ThreeInstances, BehindHaproxyKeysRotateAndAnInstanceDiesWithoutLosingAnything) {
    if (!std::filesystem::exists(haproxyProgram))
        GTEST_SKIP() << "haproxy is not installed (scripts/setup installs it)";
    wiretest::TempDir root;
    // Built once, outside the loop, so that all three instances get the same database.
    nlohmann::json settings = {{"databaseUrl", freshDatabase()},
                               {"connections", 4},
                               {"quotas", {{"requestsPerSecond", 0}}},
                               {"economy", {{"adMinimumViewMs", 0}}},
                               {"publicBaseUrl", "http://127.0.0.1:9"}};
    std::vector<std::unique_ptr<wiretest::TempDir>> dirs;
    std::vector<std::unique_ptr<wiretest::ServerProcess>> servers;
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
        dirs.push_back(std::make_unique<wiretest::TempDir>());
        servers.push_back(std::make_unique<wiretest::ServerProcess>(dirs.back()->path(), settings));
        // Instance 0 is already started when its key file is copied, and each copy is in place
        // before the instance that uses it starts.
        if (i > 0) {  // the operator hands every instance a copy of the one key file
            const auto key = std::filesystem::path("identity") / "signing-key.pem";
            std::filesystem::create_directories(servers[i]->dataDir() / "identity");
            std::filesystem::copy_file(servers[0]->dataDir() / key, servers[i]->dataDir() / key);
        }
        servers.back()->start();
        ports.push_back(servers.back()->port());
    }
    // Declared after the servers and the directories, so it is destroyed before them.
    Haproxy proxy(root.path(), ports);
    ASSERT_TRUE(proxy.running());
    // Waits for the whole path, proxy to instance, with a call that carries no token.
    ASSERT_TRUE(wiretest::waitUntil([&] {
        wiretest::Caller c(proxy.url());
        return c.post("/v1/remote-config", {{"environmentId", "x"}, {"userId", "y"}}).status == 200;
    })) << proxy.log();
    wiretest::Caller via(proxy.url());

    // Players sign up and play through the proxy.
    struct Player {
        std::string email, token;
        // Both count only what a 200 reply confirmed; they are the expected values for the ledger
        // at the end.
        int spins = 0;
        std::int64_t coins = 0;
    };
    std::vector<Player> players(6);
    for (std::size_t i = 0; i < players.size(); ++i) {
        players[i].email = fmt::format("p{}@three.example", i);
        auto made = via.post("/v1/accounts", {{"email", players[i].email}, {"password", "three password"}});
        ASSERT_EQ(made.status, 200) << made.body.dump();
        players[i].token = made.body["token"].get<std::string>();
        // Marked at instance 0 only; the mark is in the shared database, so it holds at the
        // others.
        ASSERT_EQ(servers[0]->admin({"mark-verified", players[i].email}), 0);
    }
    std::atomic<int> lostReplies{0};
    // One ad and its spin, retried with the same operation ids when a reply is lost (as the app does).
    auto spinVia = [&](wiretest::Caller& caller, Player& p, const std::string& tag) {
        auto call = [&](const char* fn, nlohmann::json data) {
            // Up to six attempts, 200 ms apart, with unchanged data. Any status other than 200 is
            // counted as a lost reply, not just a broken connection.
            for (int attempt = 0;; ++attempt) {
                auto a = caller.call(fn, data, p.token);
                if (a.status == 200 || attempt == 5)
                    return a;
                ++lostReplies;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        };
        // Each step feeds the next: adServe gives the adId, adComplete turns it into a token, and
        // spinWheel spends that. adServe carries no operation id, so the flow goes on with the
        // adId of whichever reply arrived.
        auto ad = call("adServe", {{"unit", "wheel"}});
        ASSERT_EQ(ad.status, 200) << ad.body.dump();
        auto done = call("adComplete", {{"op", "ad-" + tag}, {"adId", ad.body["adId"]}});
        ASSERT_EQ(done.status, 200) << done.body.dump();
        auto won = call("spinWheel", {{"op", "spin-" + tag}, {"token", done.body["token"]}});
        ASSERT_EQ(won.status, 200) << won.body.dump();
        // Reached only when all three calls succeeded, since a failed ASSERT returns from this
        // lambda. It does not end the test, though.
        ++p.spins;
        p.coins += won.body["reward"].get<std::int64_t>();
    };
    auto spin = [&](Player& p, const std::string& tag) { spinVia(via, p, tag); };
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < players.size(); ++i)
            spin(players[i], fmt::format("{}-{}", i, round));

    // Identity-provider sign-in: the account is made at one instance, its link opened at another,
    // tokens issued and used at all three.
    ASSERT_EQ(via.post("/identity/accounts",
                       {{"email", "id@three.example"}, {"displayName", "Id"}, {"password", "id password"}})
                  .status,
              200);
    std::string link;
    // The mail lies in the data directory of whichever instance sent it, so all three are
    // searched.
    for (const auto& s : servers)
        for (const auto& l : wiretest::mailedLinks(s->dataDir(), "/identity/verify"))
            link = l;
    ASSERT_FALSE(link.empty());
    // Only the path and query of the link are kept, because publicBaseUrl names a port the proxy
    // does not listen on.
    ASSERT_EQ(wiretest::openLink(proxy.url() + link.substr(link.find("/identity/verify"))), 200);
    auto idToken = [&] {
        auto t = via.post("/identity/token", {{"email", "id@three.example"}, {"password", "id password"}});
        EXPECT_EQ(t.status, 200) << t.body.dump();
        return t.body.value("idToken", "");
    };
    // Counts successes. Calls are spread round robin, so six of them reach each of three instances
    // about twice.
    auto signInsWith = [&](const std::string& token, int times) {
        int ok = 0;
        for (int i = 0; i < times; ++i)
            ok += via.post("/v1/sessions/id-token", {{"idToken", token}}).status == 200;
        return ok;
    };
    // Kept until after the rotation, where it stands for tokens signed with the previous key.
    const std::string before = idToken();
    EXPECT_EQ(signInsWith(before, 6), 6) << "a token of one instance was refused at another";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(signInsWith(idToken(), 1), 1);

    // The key is rotated at one instance; every instance publishes both keys and takes both.
    std::string out;
    // There is no wait between this and the checks below, so the other two instances must show the
    // new key at once.
    ASSERT_EQ(servers[1]->admin({"rotate-signing-key"}, &out), 0) << out;
    nlohmann::json keys;
    for (const auto& s : servers) {
        httplib::Client c("127.0.0.1", s->port());
        auto jwks = c.Get("/identity/keys");
        ASSERT_TRUE(jwks && jwks->status == 200);
        auto parsed = nlohmann::json::parse(jwks->body);
        EXPECT_EQ(parsed["keys"].size(), 2u) << jwks->body;
        // The first instance's answer becomes the reference for the others.
        if (keys.is_null())
            keys = parsed;
        EXPECT_EQ(parsed, keys) << "the instances publish different keys";
    }
    EXPECT_EQ(signInsWith(before, 6), 6) << "a token of the previous key was refused after the rotation";
    const std::string after = idToken();
    EXPECT_EQ(signInsWith(after, 6), 6);
    // Round numbers carry on from 3 so that every tag, and with it every operation id, is new. A
    // repeated id would stand for a retry of an earlier spin.
    for (int round = 3; round < 5; ++round)
        for (std::size_t i = 0; i < players.size(); ++i)
            spin(players[i], fmt::format("{}-{}", i, round));

    // Every instance served its share before one of them dies.
    std::vector<int> spinsServed, tokensServed;
    // Read now because a killed instance can no longer answer. So far there were 6 players x 5
    // rounds x 3 calls = 90 function calls, about 30 an instance, and 6 + 5 + 6 + 6 = 23 ID-token
    // sign-ins, about 7 an instance. The limits of 10 and 2 leave room for an uneven spread.
    for (const auto& s : servers) {
        spinsServed.push_back(served(*s, "/v1/functions/{name}"));
        tokensServed.push_back(served(*s, "/v1/sessions/id-token"));
        EXPECT_GT(spinsServed.back(), 10) << "an instance took no share of the calls";
        EXPECT_GT(tokensServed.back(), 2) << "an instance took no share of the ID-token sign-ins";
    }

    // One instance is killed in the middle of play: one player goes on spinning meanwhile.
    std::thread playing([&] {
        // The thread has its own Caller, and the last player is touched by no other thread until
        // the join.
        wiretest::Caller own(proxy.url());
        for (int round = 0; round < 40; ++round)
            spinVia(own, players.back(), fmt::format("during-{}", round));
    });
    // Gives the player time to get going, so that the kill falls among the spins. SIGKILL cannot
    // be caught, so the instance gets no chance to finish its requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::kill(servers[2]->pid(), SIGKILL);
    playing.join();
    // The last player sits these rounds out, having made 40 spins in the thread.
    for (int round = 5; round < 8; ++round)
        for (std::size_t i = 0; i + 1 < players.size(); ++i)
            spin(players[i], fmt::format("{}-{}", i, round));
    // Nothing here retries, so a single sign-in that fails on its way to the dead instance shows
    // in the count.
    int passwordSignIns = 0;
    for (int i = 0; i < 10; ++i)
        passwordSignIns +=
            via.post("/v1/sessions/password", {{"email", players[0].email}, {"password", "three password"}}).status ==
            200;
    EXPECT_EQ(passwordSignIns, 10) << proxy.log();
    EXPECT_EQ(signInsWith(after, 10), 10) << proxy.log();
    EXPECT_EQ(signInsWith(idToken(), 1), 1);

    // A cashout after the loss, then the books of every player.
    ASSERT_EQ(servers[0]->admin({"adjust", players[0].email, "20000", "three instances"}, &out), 0) << out;
    // The adjustment is no spin, so it is added by hand to keep the expected balance equal to the
    // ledger's.
    players[0].coins += 20000;
    auto cashout = via.call("getsmth",
                            {{"coins", players[0].coins},
                             {"email", "pay@three.example"},
                             {"adswatched", 3},
                             {"extracoins", 0},
                             {"op", "cashout"}},
                            players[0].token);
    ASSERT_EQ(cashout.status, 200) << cashout.body.dump();
    // Status 200 alone is not enough: a held-back cashout also returns a normal result, with
    // "error" in place of "amount".
    ASSERT_TRUE(cashout.body.contains("amount")) << cashout.body.dump();
    int acknowledged = 0, booked = 0;
    for (const auto& p : players) {
        ASSERT_EQ(servers[0]->admin({"ledger", p.email}, &out), 0) << out;
        auto books = nlohmann::json::parse(out);
        std::int64_t sum = 0, wins = 0, won = 0;
        for (const auto& e : books["entries"]) {
            sum += e["amount"].get<std::int64_t>();
            if (e["kind"] == "wheel-win") {
                ++wins;
                won += e["amount"].get<std::int64_t>();
            }
        }
        EXPECT_EQ(books["balance"].get<std::int64_t>(), sum) << p.email;
        // Winnings of 300, say, would give 300 + 20000 - 20300 = 0.
        if (&p == &players[0]) {
            EXPECT_EQ(sum, 0) << "the cashout reserves the whole balance";
        }
        // Fewer wins than spins would mean an acknowledged spin was lost; more would mean a retry
        // was booked twice.
        EXPECT_EQ(wins, p.spins) << p.email << ": acknowledged spins and booked wins differ";
        // Only wheel wins are in "won", so player 0's adjustment is added back before comparing.
        EXPECT_EQ(won + (&p == &players[0] ? 20000 : 0), p.coins) << p.email;
        // With every spin acknowledged the total is 5 x 8 + 45 = 85.
        acknowledged += p.spins;
        booked += static_cast<int>(wins);
    }
    std::printf("three instances: %d spins acknowledged, %d booked; function calls served before the kill "
                "%d/%d/%d, ID-token sign-ins %d/%d/%d; %d replies retried after the kill\n",
                acknowledged, booked, spinsServed[0], spinsServed[1], spinsServed[2], tokensServed[0],
                tokensServed[1], tokensServed[2], lostReplies.load());
    RecordProperty("spinsAcknowledged", acknowledged);
    RecordProperty("retriedReplies", lostReplies.load());
    // Only the two instances left are stopped; the third was killed.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(servers[i]->stop(), 0) << servers[i]->log();
}

}  // namespace
}  // namespace backend::test
