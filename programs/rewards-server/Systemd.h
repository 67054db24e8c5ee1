// The service manager's notification protocol: one datagram per message ("READY=1", "STOPPING=1",
// "WATCHDOG=1", ...) to the Unix socket that NOTIFY_SOCKET names (a path, or "@name" in the abstract
// namespace). Without NOTIFY_SOCKET every call does nothing, so the server runs the same outside
// systemd.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rewardsserver {

class SystemdNotifier {
  public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from the environment.
    SystemdNotifier();
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    bool enabled() const { return _socket >= 0; }
    // Sends one message (lines "KEY=value"); false when there is no socket or the send failed.
    bool notify(std::string_view message);
    // How often to send WATCHDOG=1: half the manager's timeout, or nothing without a watchdog.
    std::optional<std::chrono::microseconds> watchdogInterval() const { return _watchdog; }

  private:
    int _socket = -1;
    std::string _address;  // sockaddr_un's path, '\0' first for the abstract namespace
    std::optional<std::chrono::microseconds> _watchdog;
};

}  // namespace rewardsserver
