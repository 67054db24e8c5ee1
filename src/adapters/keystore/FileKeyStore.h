// The device key store as files: one random 256-bit key per alias, each in a file only the user can
// read (mode 0600) inside a user-only directory that lies outside the record directory.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/KeyStore.h"

namespace adapters {

class FileKeyStore : public platform::KeyStore {
  public:
    // `directory` is created (mode 0700) at first use.
    explicit FileKeyStore(std::string directory);

    // Aliases are 1 to 64 letters, digits, '-', '_' or '.', not starting with '.'. Throws
    // std::runtime_error for another alias, a key file that is not a private 32-byte file of this
    // user, or a store that cannot be read or written.
    platform::Key256 GetOrCreateKey(const std::string& alias) override;
    void DeleteKey(const std::string& alias) override;

  private:
    platform::Key256 readKey(const std::string& file);
    platform::Key256 createKey(const std::string& file);

    std::string _directory;
    std::mutex _mutex;
    std::map<std::string, platform::Key256> _keys;
};

}  // namespace adapters
