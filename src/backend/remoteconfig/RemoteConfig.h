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

class RemoteConfig {
  public:
    explicit RemoteConfig(storage::Storage& storage) : _storage(storage) {}

    void seed(const std::vector<std::string>& environments);
    std::map<std::string, std::int64_t> fetch(const std::string& environmentId);
    void setValue(const std::string& environmentId, const std::string& key, std::int64_t value);

  private:
    storage::Storage& _storage;
};

}  // namespace backend::remoteconfig
