// Clients that hold connections without finishing a request, tried as an attacker would against a
// real rewards-server: the server cuts them off at its deadlines, refuses connections beyond its
// cap with 503, and keeps answering everybody else meanwhile.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "RawConnection.h"
#include "ServerProcess.h"

namespace wiretest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A player with an account and a session, reading over its own keep-alive connection.
class Reader {
  public:
    // Signs up over HTTP, then marks the address verified through the admin command, which runs as
    // a second process on the same configuration. The server must be started first, since the port
    // is read here. The two-second timeouts turn a stalled server into a failed read instead of a
    // hanging test.
    explicit Reader(ServerProcess& server) : _client("127.0.0.1", server.port()) {
        _client.set_connection_timeout(std::chrono::seconds(2));
        _client.set_read_timeout(std::chrono::seconds(2));
        auto res =
            _client.Post("/v1/accounts", R"({"email":"reader@example.com","password":"readers password"})",
                         "application/json");
        if (!res || res->status != 200)
            throw std::runtime_error("cannot make the reader's account");
        if (server.admin({"mark-verified", "reader@example.com"}) != 0)
            throw std::runtime_error("cannot verify the reader's account");
        _auth = {{"Authorization", "Bearer " + nlohmann::json::parse(res->body)["token"].get<std::string>()}};
    }
    // No answer, a timeout and any status but 200 all count as failure.
    bool read() {
        auto res = _client.Post("/v1/database/read", _auth, R"({"path":"HashValue"})", "application/json");
        return res && res->status == 200;
    }

  private:
    httplib::Client _client;
    httplib::Headers _auth;
};

TEST(SlowClients, FloodsOfSlowOrIdleConnectionsDoNotStarveANormalClient) {
    // Both ends of the flood need descriptors: the test holds up to 2000 sockets, and the server
    // it spawns inherits the raised limit.
    raiseOpenFileLimit();
    struct Flood {
        const char* name;
        int connections;
        bool trickle;  // one byte of a request head every 2 s, else nothing at all
    };
    for (const Flood& flood : {Flood{"slow heads", 300, true}, Flood{"idle", 2000, false}}) {
        SCOPED_TRACE(flood.name);
        // Each flood gets a new directory and server. Being declared first, the directory is
        // destroyed last, after the server using it has been killed.
        TempDir dir;
        // The reader reads as fast as it can: past a player's request rate.
        ServerProcess server(dir.path(),
                             {{"log", {{"level", "warn"}}}, {"quotas", {{"requestsPerSecond", 0}}}});
        server.start();
        Reader reader(server);
        std::vector<RawConnection> attackers;
        for (int i = 0; i < flood.connections; ++i)
            attackers.emplace_back(server.port());

        std::atomic<bool> done{false};
        std::thread trickler([&] {
            const std::string head =
                "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: aaaaaaaaaaaaaaaa\r\n\r\n";
            // The head is about 70 bytes, so at one byte every two seconds it would take over two
            // minutes; no request completes during the seven-second measurement.
            for (std::size_t at = 0; flood.trickle && !done && at < head.size(); ++at) {
                for (auto& attacker : attackers)
                    attacker.send(head.substr(at, 1));
                // The pause is cut into slices of 100 ms so that the join below does not wait out
                // a full two seconds.
                for (int i = 0; i < 20 && !done; ++i)
                    std::this_thread::sleep_for(milliseconds(100));
            }
        });
        // Longer than the server's head deadline (5 s), so the attackers are cut off meanwhile.
        int answered = 0;
        int failed = 0;
        for (auto end = Clock::now() + std::chrono::seconds(7); Clock::now() < end;)
            (reader.read() ? answered : failed)++;
        done = true;
        // The thread uses `attackers` by reference, so it has to end before the sockets are
        // examined here and before the vector goes away.
        trickler.join();
        EXPECT_EQ(failed, 0) << server.log();
        EXPECT_GT(answered, 100);

        int closed = 0;
        for (auto& attacker : attackers)
            closed += attacker.closedByServer() ? 1 : 0;
        EXPECT_EQ(closed, flood.connections) << "connections the server kept past its deadline";
    }
}

TEST(SlowClients, DeadlinesCloseConnectionsThatDoNotProgressAndBodiesGetTimeByTheirLength) {
    TempDir dir;
    ServerProcess server(
        dir.path(),
        {{"http", {{"readTimeoutMs", 1000}, {"keepAliveTimeoutMs", 600}, {"minBodyBytesPerSecond", 1000}}}});
    server.start();
    const int port = server.port();
    struct Outcome {
        std::string answer;
        bool closed = false;
        milliseconds after{0};
    };
    // Sends `head`, then `body` in pieces of `piece` bytes every `every`, then reads what comes.
    auto attempt = [port](std::string head, std::string body, std::size_t piece, milliseconds every) {
        // std::launch::async starts each attempt on its own thread at once, so the cases overlap
        // and the test lasts about as long as its slowest one. Everything is captured by copy
        // because the arguments of `attempt` are gone by the time the thread runs.
        return std::async(std::launch::async, [=] {
            RawConnection c(port);
            auto began = Clock::now();
            Outcome out;
            bool sending = c.send(head);
            for (std::size_t at = 0; sending && at < body.size(); at += piece) {
                std::this_thread::sleep_for(every);
                // Sending ends as soon as the server has hung up, so `after` shows when the cut
                // came and not how long the whole body would have taken.
                sending = !c.closedByServer() && c.send(body.substr(at, piece));
            }
            // Six seconds is more than any limit in the table, so a connection the server keeps
            // open shows up as `closed` being false.
            out.answer = c.readUntilClosed(std::chrono::seconds(6), &out.closed);
            out.after = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
            return out;
        });
    };
    // Comes to 1468 bytes. At the configured 1000 bytes per second that adds about 1.5 s to the 1
    // s read timeout. Pieces of 100 bytes every 120 ms need 15 steps, or 1.8 s, and fit; pieces of
    // 10 every 200 ms would need 147 steps, about 29 s, and do not.
    const std::string payload = R"({"environmentId":"00000000-0000-0000-0000-000000000000","userId":")" +
                                std::string(1400, 'u') + "\"}";
    const std::string bodyHead =
        "POST /v1/remote-config HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(payload.size()) + "\r\n\r\n";
    struct Case {
        const char* name;
        std::future<Outcome> outcome;
        bool answered;
        milliseconds closedWithin;
    };
    Case cases[] = {
        {"silent after connecting", attempt("", "", 1, milliseconds(0)), false, milliseconds(2500)},
        {"a head trickling in", attempt("G", "ET /health HTTP/1.1\r\nHost: x\r\n\r\n", 1, milliseconds(250)),
         false, milliseconds(2500)},
        {"idle after an answer", attempt("GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "", 1, milliseconds(0)),
         true, milliseconds(2000)},
        // About 1.8 s for the body: past the head deadline, within the body's own allowance (2.5 s).
        {"a slow but steady body", attempt(bodyHead, payload, 100, milliseconds(120)), true,
         milliseconds(4000)},
        {"a body slower than its allowance", attempt(bodyHead, payload, 10, milliseconds(200)), false,
         milliseconds(4000)},
    };
    for (auto& c : cases) {
        // Waits for the attempt and rethrows what it threw, such as a refused connection.
        Outcome out = c.outcome.get();
        EXPECT_TRUE(out.closed) << c.name;
        EXPECT_LT(out.after, c.closedWithin) << c.name;
        // rfind from position 0 is a prefix test: an answer counts only if it begins with an HTTP
        // status line, and a cut-off case must not have one.
        EXPECT_EQ(out.answer.rfind("HTTP/1.1 ", 0) == 0, c.answered) << c.name << ": " << out.answer;
    }
}

TEST(SlowClients, ConnectionsBeyondTheCapAreAnswered503) {
    TempDir dir;
    ServerProcess server(dir.path(), {{"http", {{"maxConnections", 20}}}});
    server.start();
    {
        // The holders send nothing and fill the cap of 20 exactly, so the next connection is the
        // first one over it. Leaving this scope closes them all.
        std::vector<RawConnection> holders;
        for (int i = 0; i < 20; ++i)
            holders.emplace_back(server.port());
        RawConnection extra(server.port());
        extra.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer = extra.readUntilClosed(std::chrono::seconds(3));
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
        EXPECT_NE(answer.find("too many open connections"), std::string::npos) << answer;
    }
    // Once the holders are gone there is room again.
    httplib::Client client("127.0.0.1", server.port());
    bool healthy = false;
    // Retried for up to three seconds, because the server may need a moment to notice the closed
    // connections and free their places.
    for (auto end = Clock::now() + std::chrono::seconds(3); !healthy && Clock::now() < end;) {
        auto res = client.Get("/health");
        healthy = res && res->status == 200;
    }
    EXPECT_TRUE(healthy);
}

TEST(OneServerPerPort, ASecondServerOnABusyPortExitsWithTheReason) {
    TempDir dir;
    // Separate directories leave the port as the only thing the two servers compete for.
    ServerProcess first(dir.path() / "first");
    first.start();
    ServerProcess second(dir.path() / "second");
    std::string output;
    // The first server has to be running by now, since port() is 0 before start(). A run that must
    // be killed gives -1, also not 0, so the message checked next is what ties the exit to the
    // busy port.
    EXPECT_NE(second.runToExit(first.port(), &output), 0);
    EXPECT_NE(output.find("port " + std::to_string(first.port()) + " is in use"), std::string::npos)
        << output;
    // The failed second start must not have disturbed the server that holds the port.
    httplib::Client client("127.0.0.1", first.port());
    auto res = client.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace wiretest
