// A bare TCP connection to a server on loopback, for clients that misbehave on purpose: silent,
// trickling, or flooding. Not thread-safe; one owner at a time.
#pragma once

#include <chrono>
#include <string>

namespace wiretest {

class RawConnection {
  public:
    // Throws std::runtime_error when the connection cannot be made.
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&&) = delete;
    RawConnection(const RawConnection&) = delete;

    // False when the server closed its side (or reset the connection).
    bool send(const std::string& bytes);
    // Closes our sending side: the server sees the end of what we send, and may still answer.
    void finishSending();
    // Reads until the server closes the connection or `timeout` passes; answers what came.
    std::string readUntilClosed(std::chrono::milliseconds timeout, bool* closed = nullptr);
    // Whether the server has closed the connection, looked at without waiting.
    bool closedByServer();

  private:
    int _fd = -1;
};

// Raises the soft limit of open files to the hard limit (floods need thousands of sockets).
void raiseOpenFileLimit();

}  // namespace wiretest
