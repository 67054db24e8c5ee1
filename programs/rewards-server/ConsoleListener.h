// The operators' console on its own listener (`console.listen`), and the admin commands that manage
// operators and read the audit log.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "ServerConfig.h"

namespace backend {
class Service;
}
namespace backend::http {
class ApiServer;
}

namespace rewardsserver {

// Nothing when `console.listen` is not set. Throws ConfigError for a listen address that is not
// HOST:PORT or a port, or that names the players' port. Binds at once; serving starts with start().
std::unique_ptr<backend::http::ApiServer> makeConsoleListener(const ServerConfig& config);
// Attaches the console's pages for `service` and starts serving them.
void startConsole(backend::http::ApiServer& listener, const ServerConfig& config, backend::Service& service);
// At SIGHUP: the console's certificate and key read again (a renewed certificate), when it serves
// HTTPS; a configuration or certificate that does not load leaves the current one, logged.
void reloadConsoleTls(backend::http::ApiServer& listener, const std::function<ServerConfig()>& reread);
// Where operators open the console: console.publicUrl, else the listen address.
std::string consoleBaseUrl(const ServerConfig& config);
// Who runs an admin command from the shell, as the audit log names them: "shell:<user>".
std::string shellActor();

// create-operator, reset-operator, disable-operator, operators, audit.
void addConsoleAdminCommands(CLI::App& admin, std::function<int(const ServerConfig&)>& run);

}  // namespace rewardsserver
