// Files in the persistent data directory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

struct StorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Storage {
  public:
    virtual ~Storage() = default;
    virtual bool Exists(const std::string& path) = 0;
    // The whole file; throws StorageError when it cannot be read.
    virtual std::vector<uint8_t> ReadAll(const std::string& path) = 0;
    // Replaces the whole file so that a crash at any moment leaves either the old or the new
    // content, never a torn file; throws StorageError on failure (the old content then stays).
    virtual void ReplaceAtomically(const std::string& path, const std::vector<uint8_t>& bytes) = 0;
    // Gives the file `from` the name `to` (replacing a file there); throws StorageError on failure,
    // and `from` then keeps its name.
    virtual void Rename(const std::string& from, const std::string& to) = 0;
    // Deletes the file; nothing when there is none. Throws StorageError when it stays.
    virtual void Remove(const std::string& path) = 0;
    // Deletes the temporary files that replaces in `directory` left behind when the process died
    // midway. Only safe while no replace runs there: call it once at start, before the first save.
    // Never throws; what cannot be deleted stays.
    virtual void RemoveTemporaryFiles(const std::string& directory) = 0;
};

class Paths {
  public:
    virtual ~Paths() = default;
    // The app's persistent data directory, without a trailing separator.
    virtual std::string PersistentDataPath() const = 0;
    // Where files meant for the player go (an export of their data): a folder they see, without a
    // trailing separator. The data directory unless the system has a better one.
    virtual std::string PlayerFilesPath() const { return PersistentDataPath(); }
};

}  // namespace platform
