/*
 * Builds the settings in layers, each overwriting only what it names: the default data directory,
 * then one JSON file, then the command-line options. The log directory is settled after the other
 * paths because its default depends on the final data directory. Errors surface as
 * std::runtime_error, and the settings are filled in place, so a caller that catches one may hold
 * a half-filled AppConfig.
 */
#include "AppConfig.h"

#include <fmt/format.h>
#include <rewards/Version.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>

namespace rewardsapp {

namespace {

// $VARIABLE/rest when set (and absolute, as the XDG base directories must be), else
// $HOME/fallback/rest, else ./rewards-<rest>.
std::filesystem::path xdgPath(const char* variable, const char* fallback, const std::filesystem::path& rest) {
    if (const char* xdg = std::getenv(variable); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / rest;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / fallback / rest;
    // Only the last part of rest is used here: "rewards/rewards-app.json" becomes
    // ./rewards-rewards-app.json.
    return std::filesystem::current_path() / ("rewards-" + rest.filename().string());
}

// Keep this set in step with the take() calls in readFile and the --config help text: a key
// missing here is refused before it can be read, and one listed here but never taken is accepted
// without effect.
const std::set<std::string>& knownKeys() {
    static const std::set<std::string> keys{"dataDir",          "logDir",        "backendUrl",
                                            "frontend",         "gameId",        "environmentId",
                                            "oauthWebClientId", "surveyApiKey",  "supportContact",
                                            "adFillRate",       "adLoadSeconds", "adMinimumViewSeconds",
                                            "requestTimeoutMs"};
    return keys;
}

// An absent key leaves the target untouched, which is how the defaults survive a file that names
// only a few settings. A key present with null counts as a wrong type.
template <class T>
void take(const nlohmann::json& j, const char* key, T& into) {
    if (!j.contains(key))
        return;
    try {
        // The JSON library converts between number types without an error, so 2500.9 for an int
        // setting arrives as 2500; text for a number throws.
        into = j.at(key).get<T>();
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error(std::string("configuration: \"") + key + "\" has the wrong type");
    }
}

void readFile(const std::filesystem::path& path, AppConfig& c) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("configuration: cannot read " + path.string());
    nlohmann::json j;
    try {
        in >> j;
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("configuration: " + path.string() + " is not valid JSON: " + e.what());
    }
    // Without this check an empty array would pass as a file with no settings, since it has no
    // keys to refuse.
    if (!j.is_object())
        throw std::runtime_error("configuration: " + path.string() + " must hold a JSON object");
    // Runs before the first take(), so an unknown key is reported while the settings are still
    // unchanged.
    for (const auto& [key, value] : j.items()) {
        if (!knownKeys().count(key))
            throw std::runtime_error(
                fmt::format("configuration: unknown setting \"{}\" in {}", key, path.string()));
    }
    // Relative paths are taken from the file's own folder.
    const auto base = std::filesystem::absolute(path).parent_path();
    // Read as text first so that an empty string counts as not given. With the file
    // /etc/rewards/app.json, "data" becomes /etc/rewards/data, while an absolute value replaces
    // the base altogether.
    std::string dataDir, logDir, frontend;
    take(j, "dataDir", dataDir);
    if (!dataDir.empty())
        c.dataDir = base / dataDir;
    take(j, "logDir", logDir);
    if (!logDir.empty())
        c.logDir = base / logDir;
    take(j, "backendUrl", c.backendUrl);
    take(j, "frontend", frontend);
    if (frontend == "desktop")
        c.frontend = FrontendChoice::Desktop;
    else if (frontend == "console")
        c.frontend = FrontendChoice::Console;
    else if (!frontend.empty() && frontend != "auto")
        throw std::runtime_error("configuration: \"frontend\" must be \"desktop\", \"console\" or \"auto\"");
    take(j, "gameId", c.gameId);
    take(j, "environmentId", c.environmentId);
    take(j, "oauthWebClientId", c.oauthWebClientId);
    take(j, "surveyApiKey", c.surveyApiKey);
    take(j, "supportContact", c.supportContact);
    take(j, "adFillRate", c.adFillRate);
    take(j, "adLoadSeconds", c.adLoadSeconds);
    take(j, "adMinimumViewSeconds", c.adMinimumViewSeconds);
    take(j, "requestTimeoutMs", c.requestTimeoutMs);
    c.configFile = path;
}

}  // namespace

std::filesystem::path DefaultDataDir() {
    return xdgPath("XDG_DATA_HOME", ".local/share", "rewards");
}

std::filesystem::path DefaultConfigFile() {
    return xdgPath("XDG_CONFIG_HOME", ".config", std::filesystem::path("rewards") / "rewards-app.json");
}

std::filesystem::path DefaultLogDir() {
    return xdgPath("XDG_STATE_HOME", ".local/state", "rewards");
}

bool LoadAppConfig(int argc, char** argv, AppConfig& c) {
    c.dataDir = DefaultDataDir();
    CLI::App cli{"The rewards app. With no --backend it starts its own backend on a loopback port."};
    // The options land in locals, not in the settings, because --config must be known before the
    // file is read, and the file would otherwise overwrite them.
    std::string configFile, dataDir, logDir, backend;
    bool console = false, desktop = false;
    cli.add_option("--config", configFile,
                   "JSON settings file (default " + DefaultConfigFile().string() +
                       ", read when it exists; keys: dataDir, logDir, backendUrl, frontend, gameId, "
                       "environmentId, oauthWebClientId, surveyApiKey, supportContact, "
                       "adFillRate, adLoadSeconds, adMinimumViewSeconds, requestTimeoutMs)");
    cli.add_option("--data-dir", dataDir,
                   "where the app keeps its data (default " + c.dataDir.string() + "); one app at a time");
    cli.add_option("--log-dir", logDir,
                   "where the app writes app.log and backend.log, rotated by size (default " +
                       DefaultLogDir().string() + ", or <data-dir>/logs with another --data-dir)");
    cli.add_option("--backend", backend, "address of a running rewards-server, e.g. http://127.0.0.1:8080");
    cli.add_flag("--console", console, "the text console, even when a display is available");
    cli.add_flag("--desktop", desktop, "the window; fails without a display");
    cli.set_version_flag("--version",
                         fmt::format("rewards-app {} (revision {})", rewards::version, rewards::revision));
    try {
        // The help and version exceptions derive from ParseError, so their handlers must come
        // before the general one.
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        std::cout << cli.help();
        return false;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return false;
    } catch (const CLI::ParseError& e) {
        throw std::runtime_error(e.what());
    }
    // A file named with --config must be readable, or readFile throws. The default file may be
    // missing, and the error_code form of exists keeps a failed lookup from throwing.
    if (!configFile.empty())
        readFile(configFile, c);
    else if (std::error_code ec; std::filesystem::exists(DefaultConfigFile(), ec))
        readFile(DefaultConfigFile(), c);
    // Relative paths given here start at the current directory, unlike those in the file.
    if (!dataDir.empty())
        c.dataDir = std::filesystem::absolute(dataDir);
    if (!logDir.empty())
        c.logDir = std::filesystem::absolute(logDir);
    // Still empty means neither the file nor --log-dir gave one. A data directory of /tmp/p logs
    // to /tmp/p/logs.
    if (c.logDir.empty())
        c.logDir = c.dataDir == DefaultDataDir() ? DefaultLogDir() : c.dataDir / "logs";
    if (!backend.empty())
        c.backendUrl = backend;
    if (console && desktop)
        throw std::runtime_error("choose --console or --desktop, not both");
    if (console)
        c.frontend = FrontendChoice::Console;
    if (desktop)
        c.frontend = FrontendChoice::Desktop;
    if (c.adFillRate < 0 || c.adFillRate > 1)
        throw std::runtime_error("adFillRate must lie between 0 and 1");
    if (c.requestTimeoutMs <= 0)
        throw std::runtime_error("requestTimeoutMs must be positive");
    return true;
}

}  // namespace rewardsapp
