// The backend service and its HTTP API in the app's own process, on a free loopback port, so the
// app reaches it through the same client as a hosted one and its verification links work while
// the app runs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "backend/ServiceConfig.h"
#include "backend/http/HttpSettings.h"

namespace backend {
class Service;
}

namespace backend::http {

class ApiServer;

class EmbeddedServer {
  public:
    // Storage (SQLite) and the mail outbox live in config.dataDir. The HTTP address is always
    // loopback; config.publicBaseUrl is set to the server's own address.
    explicit EmbeddedServer(ServiceConfig config);
    explicit EmbeddedServer(const std::filesystem::path& dataDir);
    ~EmbeddedServer();
    EmbeddedServer(const EmbeddedServer&) = delete;
    EmbeddedServer& operator=(const EmbeddedServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    int port() const;
    Service& service();

    // The HTTP settings an embedded server uses: loopback, a free port, few threads, no access log.
    static HttpSettings httpSettings();

  private:
    std::unique_ptr<ApiServer> _server;
    std::unique_ptr<Service> _service;
};

}  // namespace backend::http
