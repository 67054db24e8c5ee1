// Slow and idle clients against rewards-server, tried as an attacker would, while one normal
// client keeps reading: the normal client's latency (p50/p99/max) and failures, and the server's
// resident memory before and during the flood. Each run starts a fresh server (BenchServer.h
// settings apply) and lasts the given seconds (default 10); the attackers reopen every connection
// the server closes, so the pressure holds for the whole run.
//
//   bench_http_pressure [seconds]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "BenchServer.h"
#include "LoadDriver.h"
#include "RawClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using httpbench::BenchServer;

// One kind of pressure to apply during a run; zero connections gives the baseline, with memory
// still sampled.
struct Flood {
    const char* name;
    int connections;
    bool trickle;  // one byte of a request head every 2 s; otherwise silent
};

// Readable with nothing to read means the peer has closed or reset the connection. The byte is
// peeked, not taken, so an answer that is waiting is not mistaken for a close.
bool closedByPeer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

struct Figures {
    httpbench::LoadResult reader;
    long rssBefore = 0;
    long rssPeak = 0;
    int reopened = 0;
};

// Measures one flood on its own server. The attacker thread writes rssPeak and reopened while this
// thread writes reader; they are separate members, and the join comes before the figures are
// returned.
Figures run(const Flood& flood, std::chrono::seconds length) {
    BenchServer server;
    httpbench::RawClient setup("127.0.0.1", server.port());
    auto made = setup.post("/v1/accounts", R"({"email":"reader@example.com","password":"readers password"})");
    if (made.status != 200)
        throw std::runtime_error("cannot make the reader's account: " + made.body);
    const std::string token = nlohmann::json::parse(made.body)["token"];
    server.markVerified("reader@example.com");
    const std::string read = httpbench::postRequest("/v1/database/read", R"({"path":"HashValue"})", token);

    Figures figures;
    // Taken after the account is set up and before the first flood connection, so the growth seen
    // later leaves out the setup.
    figures.rssBefore = httpbench::residentKiB(server.pid());
    std::atomic<bool> done{false};
    std::thread attacker([&] {
        // The head is 59 bytes, so at one byte every 2 s it stays incomplete for nearly two
        // minutes, far beyond the default run.
        const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\n\r\n";
        std::vector<int> fds;
        std::vector<std::size_t> sent;
        for (int i = 0; i < flood.connections; ++i) {
            fds.push_back(httpbench::connectTo("127.0.0.1", server.port()));
            sent.push_back(0);
        }
        // Set 2 s back so that the first byte is due in the first pass.
        auto lastByte = Clock::now() - std::chrono::seconds(2);
        while (!done) {
            bool byteDue = flood.trickle && Clock::now() - lastByte >= std::chrono::seconds(2);
            if (byteDue)
                lastByte = Clock::now();
            for (std::size_t i = 0; i < fds.size(); ++i) {
                // A negative entry is a connect that failed earlier; it is tried again in each
                // pass. Every attempt adds to reopened, whether it succeeds or not, and the
                // request head starts over from its first byte.
                if (fds[i] < 0 || closedByPeer(fds[i])) {
                    if (fds[i] >= 0)
                        ::close(fds[i]);
                    fds[i] = httpbench::connectTo("127.0.0.1", server.port());
                    sent[i] = 0;
                    ++figures.reopened;
                }
                if (byteDue && fds[i] >= 0 && sent[i] < head.size())
                    ::send(fds[i], head.data() + sent[i]++, 1, MSG_NOSIGNAL);
            }
            // Sampled once per pass, roughly every 200 ms plus the time of the pass, so a shorter
            // spike can be missed.
            figures.rssPeak = std::max(figures.rssPeak, httpbench::residentKiB(server.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood in place first
    // A single connection repeats the same prebuilt read, so its latency shows what the flood
    // costs a normal client.
    figures.reader =
        httpbench::runLoad(server.port(), 1, 1, length, [&](int, std::uint64_t) { return read; });
    done = true;
    attacker.join();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    // The largest flood needs 2000 descriptors in this process alone, more than a common soft
    // limit of 1024. Child processes inherit the limit, so it is raised before a server is
    // created.
    httpbench::raiseOpenFileLimit();
    const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 10);
    std::printf("%-34s %9s %7s %8s %8s %8s %11s %11s %9s\n", "flood (while one client reads)", "answered",
                "failed", "p50_ms", "p99_ms", "max_ms", "rss_kib_0", "rss_kib_max", "reopened");
    for (const Flood& flood : {Flood{"none", 0, false}, Flood{"300 slow heads, 1 byte / 2 s", 300, true},
                               Flood{"2000 idle connections", 2000, false}}) {
        // Caught per flood, so one failed run still leaves the rows of the others.
        try {
            Figures f = run(flood, length);
            // runLoad returns the latencies sorted, which makes the last one the maximum; the
            // empty case is tested because back() needs an element.
            std::printf("%-34s %9llu %7llu %8.3f %8.3f %8.3f %11ld %11ld %9d\n", flood.name,
                        static_cast<unsigned long long>(f.reader.answered),
                        static_cast<unsigned long long>(f.reader.failed), f.reader.percentile(0.5),
                        f.reader.percentile(0.99),
                        f.reader.latencyMs.empty() ? 0.0 : f.reader.latencyMs.back(), f.rssBefore, f.rssPeak,
                        f.reopened);
        } catch (const std::exception& e) {
            std::printf("%-34s failed: %s\n", flood.name, e.what());
        }
        // Shows each row as soon as its run ends, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    return 0;
}
