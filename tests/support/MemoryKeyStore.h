// A key store in memory for tests: one fixed-per-alias random key, created on first use; can be made
// to fail like a store that cannot be read.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/KeyStore.h"

namespace testsupport {

class MemoryKeyStore : public platform::KeyStore {
  public:
    platform::Key256 GetOrCreateKey(const std::string& alias) override {
        if (fails.load())
            throw std::runtime_error("the key store cannot be read");
        std::lock_guard lock(_mutex);
        auto it = _keys.find(alias);
        if (it == _keys.end()) {
            platform::Key256 key{};
            for (auto& b : key)
                b = static_cast<uint8_t>(_random() & 0xFF);
            it = _keys.emplace(alias, key).first;
        }
        return it->second;
    }

    void DeleteKey(const std::string& alias) override {
        std::lock_guard lock(_mutex);
        _keys.erase(alias);
    }
    bool HasKey(const std::string& alias) {
        std::lock_guard lock(_mutex);
        return _keys.count(alias) != 0;
    }

    std::atomic<bool> fails{false};

  private:
    std::mutex _mutex;
    std::map<std::string, platform::Key256> _keys;
    std::mt19937 _random{std::random_device{}()};
};

}  // namespace testsupport
