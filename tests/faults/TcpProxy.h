// A loopback TCP proxy in front of one or more servers: each new connection goes to the next server
// in turn, so a client's keep-alive connections spread over all of them. It can also misbehave on
// command, the way a network does: drop every connection as soon as a request arrives, or take
// requests and never answer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace faulttest {

class TcpProxy {
  public:
    enum class Mode {
        Forward,         // pass bytes both ways
        DropOnRequest,   // close the client's connection once it has sent something
        SwallowRequests,  // read what the client sends and answer nothing, keeping the connection open
        DropReplies       // pass requests to the server, then close the client's connection when the
                          // answer comes: the server acted, the client never learns it
    };

    explicit TcpProxy(std::vector<int> serverPorts);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return _port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }

    // Applies to the connections open now and to new ones.
    void setMode(Mode mode) { _mode = mode; }
    // Connections handed to each server so far, in the order of the ports.
    std::vector<int> connectionsPerServer() const;

  private:
    void acceptLoop();
    void serve(int client, int server);

    std::vector<int> _serverPorts;
    int _listener = -1;
    int _wake[2] = {-1, -1};  // written on shutdown, so every poll returns
    int _port = 0;
    std::atomic<Mode> _mode{Mode::Forward};
    std::atomic<bool> _stopping{false};
    mutable std::mutex _mutex;
    std::vector<int> _connections;
    std::size_t _next = 0;
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

}  // namespace faulttest
