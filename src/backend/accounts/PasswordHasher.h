// argon2id password hashes in the standard encoded form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"),
// which carries its own parameters, so raising the settings never locks old accounts out.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "backend/ServiceConfig.h"

namespace backend::accounts {

// Safe to share between threads; at most settings.maxConcurrent hashes run at once, the others wait
// their turn, so that the memory all of them take together stays bounded.
class PasswordHasher {
  public:
    explicit PasswordHasher(Argon2Settings settings);

    std::string hash(const std::string& password) const;
    bool verify(const std::string& encoded, const std::string& password) const;
    // True when `encoded` was made with other parameters than the current settings.
    bool needsRehash(const std::string& encoded) const;

  private:
    class Turn;

    Argon2Settings _settings;
    int _maxConcurrent;
    mutable std::mutex _mutex;
    mutable std::condition_variable _free;
    mutable int _running = 0;  // guarded by _mutex
};

}  // namespace backend::accounts
