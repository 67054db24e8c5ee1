// The HTTP API server: binds at construction (so a port of 0 is resolved before the service that
// writes links to it is made), then serves a Service on a bounded pool of worker threads.
#pragma once

#include <memory>
#include <string>

#include "backend/http/HttpSettings.h"

namespace backend {
class Service;
}

namespace backend::http {

class ApiServer {
  public:
    // Throws std::runtime_error when the address cannot be bound or the TLS files cannot be loaded.
    explicit ApiServer(HttpSettings settings);
    ~ApiServer();  // stops
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    int port() const;
    bool usesTls() const;
    // "http(s)://host:port" with the bound port; a wildcard address is named as 127.0.0.1.
    std::string baseUrl() const;
    const HttpSettings& settings() const;

    // Starts serving on a thread of its own; returns once connections are being accepted.
    // `service` must outlive the server (or the next stop()).
    void start(Service& service);
    // Stops accepting, finishes the requests in progress and joins the workers. Idempotent.
    void stop();
    bool running() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace backend::http
