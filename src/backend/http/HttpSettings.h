// Settings of the HTTP API server, with the defaults an operator gets when setting nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace backend::http {

struct HttpSettings {
    std::string address = "127.0.0.1";
    int port = 8080;  // 0 = any free port (the server reports the one it got)

    // Threads that read and write connections; 0 = one per core.
    int ioThreads = 0;
    // Threads that run the service's read-only calls (Lane::Quick) when the storage's reads may
    // wait (PostgreSQL); with SQLite they run on the I/O threads. 0 = one per core.
    int quickThreads = 0;
    // Threads that run the service's other calls, which may block on a commit, a password hash or
    // mail; 0 = sized to the machine (see defaultHttpThreads()).
    int threads = 0;

    // Largest request body; a raw JSON write of the tree's largest size fits with room for escaping.
    std::size_t maxBodyBytes = 1024 * 1024;
    // Largest request head (request line and headers).
    std::size_t maxHeaderBytes = 16 * 1024;
    // The whole request head must arrive within this time of its first byte.
    std::chrono::milliseconds readTimeout{5000};
    // The body then gets readTimeout plus its length at this rate (a slow but honest client).
    std::size_t minBodyBytesPerSecond = 64 * 1024;
    std::chrono::milliseconds writeTimeout{5000};
    // An idle keep-alive connection is closed after this time without a new request.
    std::chrono::milliseconds keepAliveTimeout{5000};
    std::size_t keepAliveMaxRequests = 1000;
    // Open connections beyond this are answered 503 and closed; the server also keeps it below its
    // file-descriptor limit.
    std::size_t maxConnections = 10000;
    int listenBacklog = 1024;

    // Both set: serve HTTPS with this certificate chain and private key (PEM files).
    std::filesystem::path tlsCertFile;
    std::filesystem::path tlsKeyFile;

    // Reverse proxies whose X-Forwarded-For names the client (addresses or networks such as
    // "10.0.0.0/8"); empty: the peer is the client. See ClientAddress.h.
    std::vector<std::string> trustedProxies;

    // One information line per request (method, path without query, status, time, client); the
    // health and readiness probes are logged at debug level only.
    bool logRequests = true;
    // Requests are counted as <prefix>_requests_total and <prefix>_request_seconds, so that a
    // listener of its own (the operators' console) is counted apart from the players' API.
    std::string metricsPrefix = "rewards_http";
};

// Service calls mostly wait on the disk or on a group commit, so the pool is several times the
// number of cores, within fixed bounds.
int defaultHttpThreads();
// One per core.
int defaultIoThreads();

}  // namespace backend::http
