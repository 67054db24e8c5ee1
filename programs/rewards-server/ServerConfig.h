// Every setting of rewards-server, read from a JSON file (unknown keys are refused, so a typo is
// an error rather than a silently ignored setting) with the defaults of the service and the server.
#pragma once

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/ServiceConfig.h"
#include "backend/http/HttpSettings.h"

namespace rewardsserver {

struct LogSettings {
    std::string level = "info";   // trace, debug, info, warn, error, critical, off
    std::filesystem::path file;   // also written here when set
    std::string format = "text";  // "text": time level=... message; "json": one JSON object per line
};

// The operators' console: off unless `listen` is set; never on the players' listener.
struct ConsoleListenerSettings {
    std::string listen;      // "127.0.0.1:8081", "[::1]:8081" or a port alone (then on loopback)
    std::string publicUrl;   // where operators reach it (set-up links); default: the listen address
    std::filesystem::path tlsCertFile;  // both set: HTTPS
    std::filesystem::path tlsKeyFile;
    std::vector<std::string> trustedProxies;  // whose X-Forwarded-For names the operator's address
    std::filesystem::path portFile;  // when set, the console's bound port is written here
};

struct ServerConfig {
    backend::ServiceConfig service;
    backend::http::HttpSettings http;
    LogSettings log;
    ConsoleListenerSettings console;
    // When set, the bound port is written here once the server accepts connections.
    std::filesystem::path portFile;
    // True when the file set publicBaseUrl; otherwise links point at the bound address.
    bool publicBaseUrlSet = false;
    // Retired settings the file still names: accepted so that older files load, and logged.
    std::vector<std::string> ignored;
};

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Defaults, overwritten by the members the file sets. Relative paths in the file are taken from
// the file's own directory. With `unset`, collects the names of the settings ("http.port", a whole
// section as "mail") that the file leaves at their defaults.
ServerConfig loadConfig(const std::filesystem::path& file, std::set<std::string>* unset = nullptr);
ServerConfig parseConfig(const std::string& jsonText, const std::filesystem::path& baseDir,
                         std::set<std::string>* unset = nullptr);

}  // namespace rewardsserver
