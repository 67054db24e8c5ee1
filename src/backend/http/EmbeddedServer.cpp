#include "backend/http/EmbeddedServer.h"

#include "backend/Service.h"
#include "backend/http/ApiServer.h"

namespace backend::http {

HttpSettings EmbeddedServer::httpSettings() {
    HttpSettings settings;
    settings.address = "127.0.0.1";
    settings.port = 0;
    // One app is the only client; a handful of connections is all it opens.
    settings.ioThreads = 2;
    settings.quickThreads = 2;
    settings.threads = 8;
    settings.logRequests = false;
    return settings;
}

EmbeddedServer::EmbeddedServer(ServiceConfig config) : _server(std::make_unique<ApiServer>(httpSettings())) {
    config.publicBaseUrl = _server->baseUrl();
    _service = std::make_unique<Service>(std::move(config));
    _server->start(*_service);
}

EmbeddedServer::EmbeddedServer(const std::filesystem::path& dataDir)
    : EmbeddedServer([&] {
          ServiceConfig config;
          config.dataDir = dataDir;
          return config;
      }()) {}

EmbeddedServer::~EmbeddedServer() {
    // Requests in progress use the service: the server goes first.
    _server->stop();
}

std::string EmbeddedServer::baseUrl() const {
    return _server->baseUrl();
}

int EmbeddedServer::port() const {
    return _server->port();
}

Service& EmbeddedServer::service() {
    return *_service;
}

}  // namespace backend::http
