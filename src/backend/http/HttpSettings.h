// Settings of the HTTP API server, with the defaults an operator gets when setting nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace backend::http {

struct HttpSettings {
    std::string address = "127.0.0.1";
    int port = 8080;  // 0 = any free port (the server reports the one it got)

    // Request handlers; 0 = sized to the machine (see defaultHttpThreads()).
    int threads = 0;

    // Largest request body; a raw JSON write of the tree's largest size fits with room for escaping.
    std::size_t maxBodyBytes = 1024 * 1024;
    std::chrono::milliseconds readTimeout{5000};
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds keepAliveTimeout{5000};
    std::size_t keepAliveMaxRequests = 1000;
    int listenBacklog = 1024;

    // Both set: serve HTTPS with this certificate chain and private key (PEM files).
    std::filesystem::path tlsCertFile;
    std::filesystem::path tlsKeyFile;

    // One information line per request (method, path without query, status, time, client).
    bool logRequests = true;
};

// Each worker holds one keep-alive connection at a time and mostly waits on the network or the
// disk, so the pool is several times the number of cores, within fixed bounds.
int defaultHttpThreads();

}  // namespace backend::http
