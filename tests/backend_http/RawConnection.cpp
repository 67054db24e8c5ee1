#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace wiretest {

RawConnection::RawConnection(int port) {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first because close may overwrite errno. The close is needed here since no
        // destructor runs when a constructor throws.
        int error = errno;
        if (_fd >= 0)
            ::close(_fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": errno " +
                                 std::to_string(error));
    }
}

RawConnection::~RawConnection() {
    if (_fd >= 0)
        ::close(_fd);
}

RawConnection::RawConnection(RawConnection&& other) noexcept : _fd(other._fd) {
    // Keeps the moved-from object's destructor from closing the descriptor a second time.
    other._fd = -1;
}

bool RawConnection::send(const std::string& bytes) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process. A partial write also answers false.
    return ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void RawConnection::finishSending() {
    ::shutdown(_fd, SHUT_WR);
}

std::string RawConnection::readUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (closed)
        *closed = false;
    for (;;) {
        // Recomputed each round from one deadline, so a trickling server cannot extend the wait.
        // The check below also keeps a negative value from poll, which would wait forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return text;
        char chunk[4096];
        ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        // Zero is an orderly end and a negative result an error such as a reset; both count as
        // closed, while a timeout leaves the flag false.
        if (n <= 0) {
            if (closed)
                *closed = true;
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

bool RawConnection::closedByServer() {
    pollfd p{_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    ssize_t n = ::recv(_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Unread data answers false, even if the server closed after sending it.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void raiseOpenFileLimit() {
    rlimit limit{};
    // A process may raise its soft limit up to the hard one without privileges; a failure is
    // ignored and the old limit stays.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace wiretest
