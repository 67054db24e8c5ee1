// Files of the persistent data directory on a POSIX file system. A replace writes a temporary file in
// the same directory, flushes it to disk, renames it over the target and flushes the directory, so a
// crash or a full disk at any moment leaves the old content or the new one, never a torn file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Storage.h"

namespace adapters {

class PosixStorage : public platform::Storage {
  public:
    bool Exists(const std::string& path) override;
    std::vector<uint8_t> ReadAll(const std::string& path) override;
    // New files are readable and writable by the user only.
    void ReplaceAtomically(const std::string& path, const std::vector<uint8_t>& bytes) override;
};

}  // namespace adapters
