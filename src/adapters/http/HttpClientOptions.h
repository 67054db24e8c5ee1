// Where and how the HTTP adapters reach the backend.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace adapters {

struct HttpClientOptions {
    std::string baseUrl = "http://127.0.0.1:8080";  // http:// or https://, no trailing path
    // A request that has not been answered by then ends canceled.
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds connectTimeout{5000};
    // PEM bundle to trust for https (e.g. a self-signed server certificate); empty = system store.
    std::filesystem::path caCertFile;
    // Requests in flight at once; completions run on these threads.
    int ioThreads = 4;
};

}  // namespace adapters
