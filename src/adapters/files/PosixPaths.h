// The persistent data directory on a POSIX system, created (user-only) when it does not exist.
#pragma once

#include <string>

#include "platform/Storage.h"

namespace adapters {

class PosixPaths : public platform::Paths {
  public:
    // Creates `directory` and its missing parents (mode 0700); throws platform::StorageError when
    // that fails. A trailing "/" is dropped.
    explicit PosixPaths(std::string directory);
    std::string PersistentDataPath() const override { return _directory; }
    // The desktop's documents folder, else its downloads folder (the XDG user directories, else
    // ~/Documents or ~/Downloads), when it exists; else the data directory.
    std::string PlayerFilesPath() const override;

    // $XDG_DATA_HOME/rewards-app, else $HOME/.local/share/rewards-app.
    static std::string DefaultDataDirectory();
    // Where the key store keeps its keys: beside the data directory, never inside it, so copying the
    // records does not copy the key that protects them. $XDG_CONFIG_HOME/rewards-app/keys, else
    // $HOME/.config/rewards-app/keys.
    static std::string DefaultKeyDirectory();

  private:
    std::string _directory;
};

// Creates `directory` and its missing parents with `mode`; throws platform::StorageError.
void makeDirectories(const std::string& directory, unsigned mode);

}  // namespace adapters
