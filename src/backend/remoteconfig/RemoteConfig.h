// Remote configuration: integer values by key per environment. An environment nobody has set
// answers the eight built-in economy values; the first value an operator sets in it stores those
// values alongside.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace backend::storage {
class Storage;
}

namespace backend::remoteconfig {

const std::map<std::string, std::int64_t>& builtInValues();

// The environment the app reads when its build sets none (its `environmentId` default).
inline constexpr const char* kAppDefaultEnvironment = "00000000-0000-4000-8000-000000000000";

class RemoteConfig {
  public:
    explicit RemoteConfig(storage::Storage& storage) : _storage(storage) {}

    void seed(const std::vector<std::string>& environments);
    // The environment's values; the built-in ones for an environment nobody has set.
    std::map<std::string, std::int64_t> fetch(const std::string& environmentId);
    // Only what is stored for the environment (empty for one nobody has set).
    std::map<std::string, std::int64_t> stored(const std::string& environmentId);
    void setValue(const std::string& environmentId, const std::string& key, std::int64_t value);

  private:
    storage::Storage& _storage;
};

}  // namespace backend::remoteconfig
