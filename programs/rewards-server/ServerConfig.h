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

struct ServerConfig {
    backend::ServiceConfig service;
    backend::http::HttpSettings http;
    LogSettings log;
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
