// The app's settings: where it keeps its data, which backend it talks to, which frontend it opens,
// and the build settings of the services it uses. Read from command-line options and an optional
// JSON file; anything not given keeps a default of the right form.
#pragma once

#include <filesystem>
#include <string>

namespace rewardsapp {

enum class FrontendChoice { Auto, Desktop, Console };

struct AppConfig {
    std::filesystem::path dataDir;  // the player's records, the key store, logs, caches
    std::string backendUrl;         // empty: start the embedded backend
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

// Reads --config FILE (JSON) first, then the other options over it. Throws std::runtime_error with a
// clear message for a bad file or value; returns false when --help was printed.
bool LoadAppConfig(int argc, char** argv, AppConfig& config);

std::filesystem::path DefaultDataDir();

}  // namespace rewardsapp
