/*
 * Builds the settings in layers, each over the one before: computed and built-in defaults, the
 * JSON file, then the command-line options. The command line is nevertheless parsed first, into
 * local variables, because it names the file to read; its values are copied over only after the
 * file has been applied. Range checks come last and so judge the merged result, whichever layer a
 * value came from. A false return means that help or version text was printed and there is nothing
 * to run.
 */
#include "AppConfig.h"

#include <fmt/format.h>
#include <rewards/Version.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace rewardsapp {

// An environment variable that is set but empty counts as unset. XDG_DATA_HOME=/x gives
// /x/rewards; failing that, HOME=/home/a gives /home/a/.local/share/rewards. The path is only
// computed here, not created.
std::filesystem::path DefaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "rewards";
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "rewards";
    }
    return std::filesystem::current_path() / "rewards-data";
}

namespace {

template <class T>
void take(const nlohmann::json& j, const char* key, T& into) {
    // An absent key leaves the target as it was, which is how the defaults survive a partial file.
    // A key that is present with null still goes through the conversion and is refused.
    if (!j.contains(key))
        return;
    try {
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
    // contains() is false for anything but an object, so without this check a file holding an
    // array would be accepted and its contents ignored.
    if (!j.is_object())
        throw std::runtime_error("configuration: " + path.string() + " must hold a JSON object");
    std::string dataDir, frontend;
    take(j, "dataDir", dataDir);
    if (!dataDir.empty())
        c.dataDir = dataDir;
    take(j, "backendUrl", c.backendUrl);
    take(j, "frontend", frontend);
    if (frontend == "desktop")
        c.frontend = FrontendChoice::Desktop;
    if (frontend == "console")
        c.frontend = FrontendChoice::Console;
    take(j, "gameId", c.gameId);
    take(j, "environmentId", c.environmentId);
    take(j, "oauthWebClientId", c.oauthWebClientId);
    take(j, "surveyApiKey", c.surveyApiKey);
    take(j, "supportContact", c.supportContact);
    take(j, "adFillRate", c.adFillRate);
    take(j, "adLoadSeconds", c.adLoadSeconds);
    take(j, "adMinimumViewSeconds", c.adMinimumViewSeconds);
    take(j, "requestTimeoutMs", c.requestTimeoutMs);
}

}  // namespace

bool LoadAppConfig(int argc, char** argv, AppConfig& c) {
    // Set before the options are declared, because the help text of --data-dir quotes it.
    c.dataDir = DefaultDataDir();
    CLI::App cli{"The rewards app. With no --backend it starts its own backend on a loopback port."};
    std::string configFile, dataDir, backend;
    bool console = false, desktop = false;
    cli.add_option("--config", configFile,
                   "JSON settings file (keys: dataDir, backendUrl, frontend, gameId, "
                   "environmentId, oauthWebClientId, surveyApiKey, supportContact, "
                   "adFillRate, adLoadSeconds, adMinimumViewSeconds, requestTimeoutMs)");
    cli.add_option("--data-dir", dataDir,
                   "where the app keeps its data (default " + c.dataDir.string() + ")");
    cli.add_option("--backend", backend, "address of a running rewards-server, e.g. http://127.0.0.1:8080");
    cli.add_flag("--console", console, "the text console, even when a display is available");
    cli.add_flag("--desktop", desktop, "the window; fails without a display");
    cli.set_version_flag("--version",
                         fmt::format("rewards-app {} (revision {})", rewards::version, rewards::revision));
    // CLI11 derives its help and version signals from ParseError, so their handlers have to stand
    // before the general one; otherwise --help would end as an error.
    try {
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
    if (!configFile.empty())
        readFile(configFile, c);
    if (!dataDir.empty())
        c.dataDir = dataDir;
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
