// A lean HTTP/1.1 client for load and attack runs: one blocking keep-alive connection, requests
// written as prepared bytes and answers parsed only as far as status, Content-Length and body, so
// the figures measure the server rather than the client.
#pragma once

#include <chrono>
#include <string>

namespace httpbench {

struct Answer {
    int status = 0;
    std::string body;
};

class RawClient {
  public:
    RawClient(std::string host, int port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends the request and waits for its answer (reconnecting once if the server had closed the
    // idle connection). Throws std::runtime_error when no answer comes within `timeout`.
    Answer post(const std::string& path, const std::string& body, const std::string& bearer = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
    Answer get(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  private:
    Answer roundTrip(const std::string& request, std::chrono::milliseconds timeout);
    void connect();
    void close();

    std::string _host;
    int _port;
    int _fd = -1;
    std::string _buffer;
};

// A connected loopback socket (blocking, TCP_NODELAY); -1 when the connection failed.
int connectTo(const std::string& host, int port);

// A loopback port that is free now and below the range the kernel hands out to outgoing connections
// (net.ipv4.ip_local_port_range), so that no client socket of a load run can take it; 0 when none.
int quietPort();

// Raises the soft limit of open files to the hard limit; returns the new soft limit.
long raiseOpenFileLimit();

}  // namespace httpbench
