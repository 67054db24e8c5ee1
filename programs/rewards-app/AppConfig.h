// The app's settings: where it keeps its data and logs, which backend it talks to, which frontend it
// opens, and the build settings of the services it uses. Read from a JSON file (--config FILE, else
// the default file when it exists) and the command-line options over it; anything not given keeps a
// default of the right form. A key the app does not know is refused, so a misspelt setting is an
// error rather than silently the default.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace rewardsapp {

enum class FrontendChoice { Auto, Desktop, Console };

struct AppConfig {
    std::filesystem::path dataDir;  // the player's records, the key store, caches; one app at a time
    // app.log and backend.log, each rotated by size. Default: DefaultLogDir() for the default data
    // directory, <dataDir>/logs for any other (so that two apps on two data directories never write
    // the same files).
    std::filesystem::path logDir;
    std::filesystem::path configFile;  // the file read, empty when none
    std::string backendUrl;            // empty: start the embedded backend
    FrontendChoice frontend = FrontendChoice::Auto;

    // Build settings of the services.
    std::string gameId = "1234567";                                      // ad service game identifier
    std::string environmentId = "6f1c2a9e-3b7d-4e58-9a41-2d0c8b7e5f13";  // remote configuration environment
    std::string oauthWebClientId =
        "104729384756-k3j5h7g9f2d4s6a8q1w3e5r7t9y2u4i6.apps.identity.rewards.test";  // 72 characters
    std::string surveyApiKey = "2b8e4f61-9c3a-4d7e-b5f2-8a6c1e3d9b70";
    std::string supportContact = "support@rewards.local";

    // The local ad network.
    double adFillRate = 0.9;
    double adLoadSeconds = 1.0;
    double adMinimumViewSeconds = 5.0;

    // Time limit of one backend request.
    int requestTimeoutMs = 10000;
};

// A log file is rotated when it reaches this size; this many rotated files are kept beside it.
inline constexpr std::size_t logFileBytes = 5 * 1024 * 1024;
inline constexpr std::size_t logFilesKept = 3;

// Reads the file first, then the other options over it. Throws std::runtime_error with a clear
// message for a bad file or value; returns false when --help or --version was printed.
bool LoadAppConfig(int argc, char** argv, AppConfig& config);

// $XDG_DATA_HOME/rewards, else ~/.local/share/rewards.
std::filesystem::path DefaultDataDir();
// $XDG_CONFIG_HOME/rewards/rewards-app.json, else ~/.config/rewards/rewards-app.json: read when it
// exists and no --config is given.
std::filesystem::path DefaultConfigFile();
// $XDG_STATE_HOME/rewards, else ~/.local/state/rewards.
std::filesystem::path DefaultLogDir();

}  // namespace rewardsapp
