// The backend application over HTTP: authentication, the JSON database and callable functions of
// a rewards-server (hosted or embedded). The session of the last sign-in (or account creation)
// authorises the database and function requests that follow, as a phone's client does.
#pragma once

#include <memory>

#include "adapters/http/HttpClientOptions.h"
#include "platform/Backend.h"

namespace adapters {

namespace http {
class HttpTransport;
class SessionStore;
}  // namespace http

class HttpBackendApp final : public platform::BackendApp {
  public:
    explicit HttpBackendApp(HttpClientOptions options);
    ~HttpBackendApp() override;

    // Available when the server answers its health check in the wire format this client speaks;
    // UnavailableUpdateRequired for another format; UnavailableOther when it cannot be reached.
    base::Task<platform::DependencyStatus> CheckDependencies() override;
    platform::Auth& DefaultAuth() override;
    platform::Database& DefaultDatabase() override;
    platform::Functions& DefaultFunctions() override;

  private:
    std::shared_ptr<http::HttpTransport> _transport;
    std::shared_ptr<http::SessionStore> _sessions;
    std::unique_ptr<platform::Auth> _auth;
    std::unique_ptr<platform::Database> _database;
    std::unique_ptr<platform::Functions> _functions;
};

}  // namespace adapters
