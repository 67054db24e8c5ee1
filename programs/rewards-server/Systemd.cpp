/*
 * Works out the manager's socket address and the watchdog interval once, on construction; notify()
 * then rebuilds the address from the stored name for each datagram, on the socket that the
 * destructor closes.
 */
#include "Systemd.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace rewardsserver {

SystemdNotifier::SystemdNotifier() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    // The strict comparison leaves room for the terminating zero and keeps notify()'s memcpy
    // within sun_path.
    if (path && (path[0] == '/' || path[0] == '@') && std::strlen(path) < sizeof(sockaddr_un{}.sun_path)) {
        _address = path;
        if (_address[0] == '@')
            _address[0] = '\0';
        _socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    // The watchdog is ours only when WATCHDOG_PID is unset or names this process.
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    if (usec && (!pid || std::strtoll(pid, nullptr, 10) == ::getpid())) {
        long long timeout = std::strtoll(usec, nullptr, 10);
        if (timeout > 0)
            _watchdog = std::chrono::microseconds(timeout / 2);
    }
}

SystemdNotifier::~SystemdNotifier() {
    if (_socket >= 0)
        ::close(_socket);
}

bool SystemdNotifier::notify(std::string_view message) {
    if (_socket < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, _address.data(), _address.size());
    // Counts only the name's own bytes: an abstract name is matched over its full length, so
    // trailing zeros would name a different socket.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + _address.size());
    return ::sendto(_socket, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                    length) == static_cast<ssize_t>(message.size());
}

}  // namespace rewardsserver
