/*
 * Relays TCP connections between clients and servers on loopback, spreading them over the servers
 * in turn. An acceptor thread pairs each accepted client with a server connection and gives the
 * pair its own thread, which copies or withholds bytes by the mode it reads on each pass. A mutex
 * guards the rotation and the counters, while the mode and the stop flag are atomics. Shutdown
 * sets the flag, then wakes the polling threads through a pipe.
 */
#include "TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace faulttest {

namespace {

// The port stays 0 for bind, so the kernel picks a free one, and getsockname reads it back for the
// caller.
int listenOnLoopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("proxy: cannot listen on loopback");
    *port = ntohs(addr.sin_port);
    return fd;
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// send may take only part of the buffer, so the loop advances until nothing is left; MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE.
bool sendAll(int fd, const char* data, ssize_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, data, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= w;
    }
    return true;
}

}  // namespace

TcpProxy::TcpProxy(std::vector<int> serverPorts)
    : _serverPorts(std::move(serverPorts)), _connections(_serverPorts.size(), 0) {
    _listener = listenOnLoopback(&_port);
    if (::pipe2(_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("proxy: no pipe");
    _acceptor = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
    // The flag must be set before the byte is written, since a woken thread checks it. Nobody
    // reads the byte, so the pipe stays readable and wakes the acceptor and the serving threads
    // alike.
    _stopping = true;
    char byte = 1;
    [[maybe_unused]] auto w = ::write(_wake[1], &byte, 1);
    // Joined first: once the acceptor has ended, nothing adds to _threads, so the loop below needs
    // no lock.
    _acceptor.join();
    for (auto& t : _threads)
        t.join();
    ::close(_listener);
    ::close(_wake[0]);
    ::close(_wake[1]);
}

std::vector<int> TcpProxy::connectionsPerServer() const {
    std::lock_guard lock(_mutex);
    return _connections;
}

void TcpProxy::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{_listener, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (_stopping)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::size_t index;
        {
            std::lock_guard lock(_mutex);
            index = _next++ % _serverPorts.size();
            // Counted before connecting, so a refused connection uses up its server's turn as
            // well. With two ports the indexes run 0, 1, 0, 1.
            ++_connections[index];
        }
        int server = connectLoopback(_serverPorts[index]);
        if (server < 0) {
            ::close(client);
            continue;
        }
        std::lock_guard lock(_mutex);
        _threads.emplace_back([this, client, server] { serve(client, server); });
    }
}

void TcpProxy::serve(int client, int server) {
    char buffer[16384];
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        // A short timeout so that a change of mode reaches idle connections too.
        int ready = ::poll(fds, 3, 20);
        if (_stopping || (ready < 0 && errno != EINTR))
            break;
        Mode mode = _mode;
        // A hangup or error also goes to recv, whose result of 0 or less ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0 || mode == Mode::DropOnRequest)
                break;
            if ((mode == Mode::Forward || mode == Mode::DropReplies) && !sendAll(server, buffer, n))
                break;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || mode == Mode::DropReplies)
                break;
            // A swallowing proxy holds back the answers too.
            if (mode == Mode::Forward && !sendAll(client, buffer, n))
                break;
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace faulttest
