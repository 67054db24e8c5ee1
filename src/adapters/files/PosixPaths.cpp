/*
 * Works out the per-user directories from the environment and creates the data directory when a
 * PosixPaths is built.
 */
#include "adapters/files/PosixPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace adapters {
namespace {

std::string homeBased(const char* xdgVariable, const char* homeSuffix, const char* leaf) {
    const char* xdg = std::getenv(xdgVariable);
    // An unset, empty or relative value falls through to HOME.
    if (xdg != nullptr && xdg[0] == '/') {
        return fmt::format("{}/{}", xdg, leaf);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        throw platform::StorageError(fmt::format("neither {} nor HOME names a directory", xdgVariable));
    }
    return fmt::format("{}/{}/{}", home, homeSuffix, leaf);
}

}  // namespace

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the empty
// prefix before a leading slash. Existing directories keep their mode.
void makeDirectories(const std::string& directory, unsigned mode) {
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
    // EEXIST is also reported for a plain file, so the final path is checked here; an empty path
    // skips the loop and fails here too.
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw platform::StorageError(fmt::format("{} is not a directory", directory));
    }
}

PosixPaths::PosixPaths(std::string directory) : _directory(std::move(directory)) {
    // Stops at one character so that "/" stays the root.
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
