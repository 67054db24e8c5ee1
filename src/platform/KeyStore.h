// The device's secure key store.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

using Key256 = std::array<uint8_t, 32>;

class KeyStore {
  public:
    virtual ~KeyStore() = default;
    // The random 256-bit key kept under `alias`, created on first use. Throws std::runtime_error
    // when the store cannot be read or written.
    virtual Key256 GetOrCreateKey(const std::string& alias) = 0;
    // Deletes the key under `alias` (nothing when there is none); the next GetOrCreateKey makes a new
    // one. Throws std::runtime_error when the key stays.
    virtual void DeleteKey(const std::string& alias) = 0;
};

}  // namespace platform
