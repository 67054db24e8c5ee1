#include "LoadDriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "RawClient.h"

namespace httpbench {

namespace {

using Clock = std::chrono::steady_clock;

// One client connection, owned by a single loop thread, so its fields need no lock.
struct Conn {
    int fd = -1;
    int index = 0;
    // Number of the next request, handed to the request maker, so it also tells the maker how far
    // this connection has come.
    std::uint64_t sent = 0;
    std::string pending;  // bytes of the request not written yet
    std::string in;
    Clock::time_point began;
    // Set when the current request has been resent on a new connection, and cleared by the next
    // complete answer, so that each request gets at most one second try.
    bool retried = false;
};

// Status and total length of the first complete answer in `in`; 0 when it is not complete yet.
std::size_t completeAnswer(const std::string& in, int& status) {
    // Framing relies on Content-Length alone: a message without that header counts as having no
    // body. The header scan starts at the end of the first line, so the status or request line is
    // never matched.
    auto headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return 0;
    std::size_t length = 0;
    for (std::size_t at = in.find("\r\n"); at < headEnd; at = in.find("\r\n", at + 2)) {
        static constexpr char name[] = "content-length:";
        // Too few bytes remain before the blank line to hold the header name, so the comparison
        // must not run on into the body.
        if (at + 2 + sizeof name - 1 > headEnd)
            break;
        if (strncasecmp(in.c_str() + at + 2, name, sizeof name - 1) == 0)
            length = std::strtoull(in.c_str() + at + 2 + sizeof name - 1, nullptr, 10);
    }
    if (in.size() < headEnd + 4 + length)
        return 0;
    // "HTTP/1.1 " is nine characters long, so the code starts at offset 9. For a request the
    // number has no meaning and the caller ignores it.
    status = std::atoi(in.c_str() + 9);
    return headEnd + 4 + length;
}

// Runs connections first to first + count - 1 until the shared end time. Requests still unanswered
// at that moment are counted neither as answered nor as failed.
void runLoop(int port, int first, int count, Clock::time_point end, const RequestMaker& makeRequest,
             LoadResult& out) {
    int epoll = epoll_create1(0);
    // Sized once and never resized, because epoll holds raw pointers to the elements.
    std::vector<Conn> conns(static_cast<std::size_t>(count));
    auto sendNext = [&](Conn& c) {
        c.pending = makeRequest(c.index, c.sent++);
        // Latency runs from just before the first write to the complete answer; a resent request
        // starts its clock again.
        c.began = Clock::now();
        ssize_t n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
        if (n > 0)
            c.pending.erase(0, static_cast<std::size_t>(n));
        epoll_event ev{};
        // Write readiness is asked for only when the socket did not take the whole request;
        // otherwise epoll would report a writable socket continually.
        ev.events = EPOLLIN | (c.pending.empty() ? 0u : static_cast<unsigned>(EPOLLOUT));
        ev.data.ptr = &c;
        epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
    };
    // Registers the socket with epoll, which must come before sendNext, as that only modifies an
    // existing registration.
    auto open = [&](Conn& c) {
        c.fd = connectTo("127.0.0.1", port);
        if (c.fd < 0)
            throw std::runtime_error("cannot connect to the server");
        c.in.clear();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &c;
        epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &ev);
    };
    for (int i = 0; i < count; ++i) {
        conns[static_cast<std::size_t>(i)].index = first + i;
        open(conns[static_cast<std::size_t>(i)]);
    }
    // All connections are open by now, so the reported seconds leave out the time spent
    // connecting.
    const auto began = Clock::now();
    for (auto& c : conns)
        sendNext(c);
    std::vector<epoll_event> events(static_cast<std::size_t>(count));
    int live = count;
    char chunk[65536];
    while (live > 0 && Clock::now() < end) {
        // The 100 ms timeout lets the loop notice the end time even when no answer arrives.
        int n = epoll_wait(epoll, events.data(), count, 100);
        for (int e = 0; e < n; ++e) {
            Conn& c = *static_cast<Conn*>(events[static_cast<std::size_t>(e)].data.ptr);
            if (!c.pending.empty() && (events[static_cast<std::size_t>(e)].events & EPOLLOUT)) {
                ssize_t w = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL);
                if (w > 0)
                    c.pending.erase(0, static_cast<std::size_t>(w));
            }
            // MSG_DONTWAIT keeps one connection without data, woken for writing only, from
            // stalling the whole loop.
            ssize_t r = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                ::close(c.fd);
                c.fd = -1;
                // A server ends a keep-alive connection after so many requests: the request sent
                // after that answer goes again on a new connection, once.
                if (c.in.empty() && !c.retried) {
                    c.retried = true;
                    open(c);
                    // sendNext advances the number, so stepping back makes the maker see the same
                    // one: after request 7 sent is 8, becomes 7 here, and request 7 is built
                    // again.
                    --c.sent;
                    sendNext(c);
                    continue;
                }
                ++out.failed;
                // The connection is given up for the rest of the run; when none is left the loop
                // ends early.
                --live;
                continue;
            }
            if (r > 0)
                c.in.append(chunk, static_cast<std::size_t>(r));
            int status = 0;
            if (std::size_t used = completeAnswer(c.in, status)) {
                c.in.erase(0, used);
                c.retried = false;
                if (status == 200) {
                    ++out.answered;
                    out.latencyMs.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - c.began).count());
                } else {
                    // A refused request counts as failed but the connection stays in use, and its
                    // latency is not recorded.
                    ++out.failed;
                }
                if (Clock::now() < end)
                    sendNext(c);
            }
        }
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    for (auto& c : conns)
        if (c.fd >= 0)
            ::close(c.fd);
    ::close(epoll);
}

}  // namespace

double LoadResult::percentile(double p) const {
    if (latencyMs.empty())
        return 0;
    auto index = static_cast<std::size_t>(p * static_cast<double>(latencyMs.size() - 1) + 0.5);
    return latencyMs[std::min(index, latencyMs.size() - 1)];
}

// Blocks until every loop has ended. makeRequest is called from several threads at once, so
// whatever it shares between connections must be safe for that.
LoadResult runLoad(int port, int connections, int threads, std::chrono::milliseconds duration,
                   const RequestMaker& makeRequest) {
    threads = std::clamp(threads, 1, connections);
    std::vector<LoadResult> parts(static_cast<std::size_t>(threads));
    std::vector<std::thread> loops;
    const auto end = Clock::now() + duration;
    std::exception_ptr failure;
    std::mutex failureMutex;
    for (int t = 0; t < threads; ++t) {
        // Integer division spreads the remainder without gaps or overlap: 64 connections on 3
        // threads start at 0, 21 and 42, with counts of 21, 21 and 22.
        int first = connections * t / threads;
        int count = connections * (t + 1) / threads - first;
        loops.emplace_back([&, t, first, count] {
            try {
                runLoop(port, first, count, end, makeRequest, parts[static_cast<std::size_t>(t)]);
            } catch (...) {
                // An exception leaving a thread would end the process, so it is kept and rethrown
                // after the joins; if several loops fail, the last one stored is reported.
                std::lock_guard lock(failureMutex);
                failure = std::current_exception();
            }
        });
    }
    for (auto& loop : loops)
        loop.join();
    if (failure)
        std::rethrow_exception(failure);
    LoadResult total;
    for (auto& part : parts) {
        total.answered += part.answered;
        total.failed += part.failed;
        // The loops run side by side, so the longest time is the run's length; adding them up
        // would understate the rate.
        total.seconds = std::max(total.seconds, part.seconds);
        total.latencyMs.insert(total.latencyMs.end(), part.latencyMs.begin(), part.latencyMs.end());
    }
    std::sort(total.latencyMs.begin(), total.latencyMs.end());
    return total;
}

// A positive REWARDS_BENCH_CLIENT_LOOPS wins, capped at the number of connections; zero or text
// that is not a number falls through to the default of up to 8.
int clientLoops(int connections) {
    if (const char* loops = std::getenv("REWARDS_BENCH_CLIENT_LOOPS"); loops && std::atoi(loops) > 0)
        return std::min(std::atoi(loops), connections);
    return connections > 1 ? std::min(8, connections) : 1;
}

CannedServer::CannedServer(int threads, std::string answerBody) {
    _answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(answerBody.size()) + "\r\n\r\n" + answerBody;
    _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = false;
    // Another process may hold the drawn port, so a failed bind draws again, up to five times.
    for (int attempt = 0; attempt < 5 && !bound; ++attempt) {
        addr.sin_port = htons(static_cast<std::uint16_t>(quietPort()));
        bound = ::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    if (!bound || ::listen(_listen, 1024) != 0)
        throw std::runtime_error("canned server: cannot listen");
    _port = ntohs(addr.sin_port);
    _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int t = 0; t < threads; ++t) {
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        // EPOLLEXCLUSIVE keeps one incoming connection from waking every loop, since all of them
        // watch the same listening socket.
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.fd = _listen;
        epoll_ctl(epoll, EPOLL_CTL_ADD, _listen, &ev);
        ev.events = EPOLLIN;
        ev.data.fd = _wake;
        epoll_ctl(epoll, EPOLL_CTL_ADD, _wake, &ev);
        _epolls.push_back(epoll);
        _threads.emplace_back([this, epoll] { serve(epoll); });
    }
}

CannedServer::~CannedServer() {
    // One write stops all threads: no loop reads the eventfd, so it stays readable for each of
    // them. The descriptors are closed only after the joins, while nobody uses them.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(_wake, &one, sizeof one);
    for (auto& t : _threads)
        t.join();
    for (int e : _epolls)
        ::close(e);
    ::close(_wake);
    ::close(_listen);
}

// A connection stays with the loop that accepted it, so its buffered bytes are local to this
// thread and need no lock.
void CannedServer::serve(int epoll) {
    std::vector<epoll_event> events(256);
    std::unordered_map<int, std::string> pending;  // unanswered request bytes per connection
    char chunk[65536];
    for (;;) {
        int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
        for (int e = 0; e < n; ++e) {
            const int fd = events[static_cast<std::size_t>(e)].data.fd;
            if (fd == _wake) {
                for (auto& [open, bytes] : pending)
                    ::close(open);
                return;
            }
            if (fd == _listen) {
                // Accepts until the non-blocking listening socket has no more to give, so a burst
                // of connections is taken in one wakeup.
                for (int c; (c = ::accept4(_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.fd = c;
                    epoll_ctl(epoll, EPOLL_CTL_ADD, c, &ev);
                    // Creates the entry at once, so that a connection which never sends anything
                    // is still closed on shutdown.
                    pending[c];
                }
                continue;
            }
            ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
            if (r <= 0) {
                if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                ::close(fd);
                pending.erase(fd);
                continue;
            }
            std::string& in = pending[fd];
            in.append(chunk, static_cast<std::size_t>(r));
            std::string out;
            int status = 0;
            // One read may hold several requests or part of one: each complete request adds an
            // answer, and the remainder waits for the next read.
            while (std::size_t used = completeAnswer(in, status)) {  // a request frames like an answer
                in.erase(0, used);
                out += _answer;
            }
            if (!out.empty()) {
                [[maybe_unused]] auto sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            }
        }
    }
}

// The path and bearer go in as given, without escaping; an empty bearer leaves out the
// Authorization header.
std::string postRequest(const std::string& path, const std::string& body, const std::string& bearer) {
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!bearer.empty())
        request += "Authorization: Bearer " + bearer + "\r\n";
    return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace httpbench
