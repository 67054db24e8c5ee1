// Drives many keep-alive connections from a few threads with epoll, the way redis-benchmark does:
// each connection sends its next request as soon as the answer to the previous one has arrived.
// Cheap per request, so the figures are the server's rather than the client's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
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

// "POST path HTTP/1.1" with a JSON body and an optional bearer token, ready to send.
std::string postRequest(const std::string& path, const std::string& body, const std::string& bearer = {});

}  // namespace httpbench
