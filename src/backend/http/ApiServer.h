// The HTTP API server: binds at construction (so a port of 0 is resolved before the service that
// writes links to it is made), then serves on a fixed set of I/O threads, each connection a
// coroutine under deadlines, and runs the service's blocking calls on a bounded worker pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "backend/http/HttpSettings.h"

namespace backend {
class Service;
}

namespace backend::http {

class Router;

// The port is held by another socket; the message is "port N is in use".
class PortInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ApiServer {
  public:
    // Throws PortInUse when the port is taken, std::runtime_error when the address cannot be bound
    // or the TLS files cannot be loaded. The port is bound exclusively (no port sharing).
    explicit ApiServer(HttpSettings settings);
    ~ApiServer();  // stops
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    int port() const;
    bool usesTls() const;
    // "http(s)://host:port" with the bound port; a wildcard address is named as 127.0.0.1.
    std::string baseUrl() const;
    const HttpSettings& settings() const;
    // Loads a new certificate and key for the connections accepted from now on (those open keep
    // theirs). Throws std::runtime_error, keeping the current ones, when the files do not load or
    // the server was started without TLS.
    void reloadTls(const std::filesystem::path& certFile, const std::filesystem::path& keyFile);
    // True when every I/O thread ran a no-op within `timeout`: the watchdog's test of liveness.
    bool responsive(std::chrono::milliseconds timeout) const;

    // Starts serving before the service exists: /health answers, /ready and every API request
    // answer 503 until attach(). Returns once connections are being accepted.
    void start();
    // Serves `service` from now on; it must outlive the server (or the next stop()).
    void attach(Service& service);
    // Serves the routes `addRoutes` registers instead of the players' API (another listener's
    // pages, such as the operators' console). Before or after start(); once.
    void attachRoutes(const std::function<void(Router&)>& addRoutes);
    // start() and attach(service).
    void start(Service& service);
    // Stops accepting, closes idle connections, lets the requests in progress finish and joins the
    // threads. Idempotent; not to be called from a request handler.
    void stop();
    bool running() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace backend::http
