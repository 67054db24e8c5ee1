// Drives many keep-alive connections from a few threads with epoll, the way redis-benchmark does:
// each connection sends its next request as soon as the answer to the previous one has arrived.
// Cheap per request, so the figures are the server's rather than the client's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace httpbench {

struct LoadResult {
    std::uint64_t answered = 0;  // status 200
    std::uint64_t failed = 0;    // any other status, or a connection that broke
    double seconds = 0;
    std::vector<double> latencyMs;  // of every answered request, sorted

    double perSecond() const { return seconds > 0 ? static_cast<double>(answered) / seconds : 0; }
    double percentile(double p) const;
};

// The bytes of the n-th request of connection `connection`.
using RequestMaker = std::function<std::string(int connection, std::uint64_t n)>;

LoadResult runLoad(int port, int connections, int threads, std::chrono::milliseconds duration,
                   const RequestMaker& makeRequest);

// Client loops for a run of `connections` connections: REWARDS_BENCH_CLIENT_LOOPS, else one for a
// single connection and 8 for more (fewer loops leave the client, not the server, the bound).
int clientLoops(int connections);

// The client's own ceiling: a server on loopback that answers every request at once with the same
// canned answer (no parsing beyond the request's length), on `threads` epoll loops. Driving it with
// the same requests, connections and loops shows how many requests a second the client itself can
// make, to set beside what it measured of the real server.
class CannedServer {
  public:
    CannedServer(int threads, std::string answerBody);
    ~CannedServer();
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;
    int port() const { return _port; }

  private:
    void serve(int epoll);
    int _listen = -1;
    int _port = 0;
    int _wake = -1;  // an eventfd that ends the loops
    std::string _answer;
    std::vector<int> _epolls;
    std::vector<std::thread> _threads;
};

// "POST path HTTP/1.1" with a JSON body and an optional bearer token, ready to send.
std::string postRequest(const std::string& path, const std::string& body, const std::string& bearer = {});

}  // namespace httpbench
