/*
 * Sends prepared HTTP/1.1 requests over one blocking socket and reads each answer by its
 * Content-Length. post and get only build the request text; roundTrip connects when there is no
 * socket, sends, then collects bytes in _buffer until the head and the whole body are there. The
 * socket stays open between calls, and a connection that ends before any byte of an answer is
 * replaced once. Beside the client stand helpers to open a socket, pick a port and raise the limit
 * of open files.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace httpbench {

namespace {

using Clock = std::chrono::steady_clock;

// `name` must be lower case and include its colon. Lowering keeps the length, so a position found
// in the copy is also right in `head`. An absent header gives 0, which the caller takes as an
// empty body.
std::size_t headerValue(const std::string& head, const char* name) {
    // Names are matched without case; the value is a decimal number.
    std::string lower;
    lower.reserve(head.size());
    for (char c : head)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    auto at = lower.find(name);
    if (at == std::string::npos)
        return 0;
    return static_cast<std::size_t>(std::strtoull(head.c_str() + at + std::strlen(name), nullptr, 10));
}

}  // namespace

int connectTo(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // Takes a dotted IPv4 address; no host name is looked up.
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    // Without this a small request could be held back until earlier data is acknowledged, which
    // would show up as latency.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int quietPort() {
    int low = 32768;  // the kernel's default start of the range
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &low) != 1)
            low = 32768;
        std::fclose(range);
    }
    // Draws from the thousands below the range, away from the well-known ports.
    std::mt19937 random{std::random_device{}()};
    // With a range starting at 32768 the draw is from 20768 to 32767; a start of 1024 or lower
    // leaves nothing to draw from.
    const int first = std::max(1024, low - 12000);
    if (first >= low)
        return 0;
    std::uniform_int_distribution<int> pick(first, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        // A successful bind shows that nobody holds the port. The socket is closed again at once,
        // so the port is not reserved for the caller.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

long raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back, so the result is the limit in force even if the raise was refused.
    getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}

RawClient::RawClient(std::string host, int port) : _host(std::move(host)), _port(port) {}

RawClient::~RawClient() {
    close();
}

void RawClient::connect() {
    _fd = connectTo(_host, _port);
    // Bytes left from an earlier connection would otherwise be read as the start of the next
    // answer.
    _buffer.clear();
    if (_fd < 0)
        throw std::runtime_error("cannot connect to " + _host + ":" + std::to_string(_port));
}

void RawClient::close() {
    if (_fd >= 0)
        ::close(_fd);
    // Lets close run twice without harm and tells roundTrip to connect again.
    _fd = -1;
}

Answer RawClient::post(const std::string& path, const std::string& body, const std::string& bearer,
                       std::chrono::milliseconds timeout) {
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: " + _host + "\r\nContent-Type: application/json\r\n";
    if (!bearer.empty())
        request += "Authorization: Bearer " + bearer + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return roundTrip(request, timeout);
}

Answer RawClient::get(const std::string& path, std::chrono::milliseconds timeout) {
    return roundTrip("GET " + path + " HTTP/1.1\r\nHost: " + _host + "\r\n\r\n", timeout);
}

Answer RawClient::roundTrip(const std::string& request, std::chrono::milliseconds timeout) {
    // One deadline covers both attempts, so a reconnect does not extend the caller's time-out.
    const auto deadline = Clock::now() + timeout;
    for (int attempt = 0;; ++attempt) {
        if (_fd < 0)
            connect();
        // A short or failed send skips the reading and goes to the reconnect below. MSG_NOSIGNAL
        // turns a broken connection into an error instead of SIGPIPE.
        bool sent =
            ::send(_fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        std::size_t headEnd = std::string::npos;
        std::size_t need = 0;
        while (sent) {
            if (headEnd == std::string::npos) {
                headEnd = _buffer.find("\r\n\r\n");
                // The head is parsed once, when its blank line arrives. With the head "HTTP/1.1
                // 200 OK", CRLF, "Content-Length: 5", headEnd is 34 and need is 34 + 4 + 5 = 43
                // bytes.
                if (headEnd != std::string::npos)
                    need = headEnd + 4 + headerValue(_buffer.substr(0, headEnd), "\ncontent-length:");
            }
            if (headEnd != std::string::npos && _buffer.size() >= need) {
                Answer answer;
                // The status follows the nine characters of "HTTP/1.1 ".
                answer.status = std::atoi(_buffer.c_str() + 9);
                answer.body = _buffer.substr(headEnd + 4, need - headEnd - 4);
                _buffer.erase(0, need);
                return answer;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                throw std::runtime_error("no answer within the time-out");
            char chunk[16384];
            ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // The server closed the connection (idle time-out, keep-alive limit): once more on a new one.
        close();
        // Only a first attempt that received nothing is repeated; part of an answer means that the
        // server had begun to reply.
        if (attempt > 0 || !_buffer.empty())
            throw std::runtime_error("the server closed the connection without an answer");
    }
}

}  // namespace httpbench
