/*
 * Works out the app's directories from the environment and creates the data directory. The static
 * defaults take an XDG variable or else HOME, and throw when neither holds an absolute path. The
 * constructor trims its directory and makes sure it exists, so later lookups have it to fall back
 * on. The search for the player's folder reads the environment and the disk again on each call.
 */
#include "adapters/files/PosixPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include <fmt/format.h>

namespace adapters {
namespace {

std::string homeBased(const char* xdgVariable, const char* homeSuffix, const char* leaf) {
    const char* xdg = std::getenv(xdgVariable);
    // An empty or relative value counts as unset, so the result never depends on the working
    // directory.
    if (xdg != nullptr && xdg[0] == '/') {
        return fmt::format("{}/{}", xdg, leaf);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        throw platform::StorageError(fmt::format("neither {} nor HOME names a directory", xdgVariable));
    }
    return fmt::format("{}/{}/{}", home, homeSuffix, leaf);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of `key` in user-dirs.dirs (lines like XDG_DOCUMENTS_DIR="$HOME/Documents"), with $HOME
// put in; empty when the file or the key is missing or the value is not a path.
std::string userDirectory(const std::string& file, const std::string& key, const std::string& home) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Matching from the line's start with the "=" included skips commented lines and longer
        // keys that begin the same way.
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME" is five characters: with home /home/a, $HOME/Docs becomes /home/a/Docs. The
        // first line with the key decides, even when its value is rejected.
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        return !value.empty() && value[0] == '/' ? value : std::string();
    }
    return {};
}

}  // namespace

std::string PosixPaths::PlayerFilesPath() const {
    const char* homeVar = std::getenv("HOME");
    const std::string home = homeVar != nullptr && homeVar[0] == '/' ? homeVar : "";
    if (home.empty())
        return _directory;
    const char* configVar = std::getenv("XDG_CONFIG_HOME");
    const std::string config =
        configVar != nullptr && configVar[0] == '/' ? std::string(configVar) : home + "/.config";
    // Each pass tries the configured directory, then its fallback, so an existing ~/Documents wins
    // over a configured download directory.
    for (const auto& [key, fallback] : {std::pair{"XDG_DOCUMENTS_DIR", "/Documents"},
                                        std::pair{"XDG_DOWNLOAD_DIR", "/Downloads"}}) {
        // A user directory set to the home itself means "none" there.
        const std::string named = userDirectory(config + "/user-dirs.dirs", key, home);
        if (named != home && named != home + "/" && isDirectory(named))
            return named;
        if (isDirectory(home + fallback))
            return home + fallback;
    }
    return _directory;
}

void makeDirectories(const std::string& directory, unsigned mode) {
    // Creates each prefix in turn: "/a/b" gives "/a" at its second slash, then "/a/b" at the end.
    // Starting at 1 skips the empty prefix before a leading slash.
    for (std::size_t at = 1; at <= directory.size(); ++at) {
        if (at != directory.size() && directory[at] != '/') {
            continue;
        }
        const std::string part = directory.substr(0, at);
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            throw platform::StorageError(
                fmt::format("cannot create directory {}: {}", part, std::strerror(errno)));
        }
    }
    // EEXIST is also what mkdir reports for a plain file, so the final path is checked here. An
    // empty path skips the loop and fails here too.
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw platform::StorageError(fmt::format("{} is not a directory", directory));
    }
}

PosixPaths::PosixPaths(std::string directory) : _directory(std::move(directory)) {
    // The size test keeps the root "/" from being trimmed to an empty string.
    while (_directory.size() > 1 && _directory.back() == '/') {
        _directory.pop_back();
    }
    makeDirectories(_directory, 0700);
}

std::string PosixPaths::DefaultDataDirectory() {
    return homeBased("XDG_DATA_HOME", ".local/share", "rewards-app");
}

std::string PosixPaths::DefaultKeyDirectory() {
    return homeBased("XDG_CONFIG_HOME", ".config", "rewards-app/keys");
}

}  // namespace adapters
