// argon2id password hashes in the standard encoded form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"),
// which carries its own parameters, so raising the settings never locks old accounts out.
#pragma once

#include <string>

#include "backend/ServiceConfig.h"

namespace backend::accounts {

class PasswordHasher {
  public:
    explicit PasswordHasher(Argon2Settings settings) : _settings(settings) {}

    std::string hash(const std::string& password) const;
    bool verify(const std::string& encoded, const std::string& password) const;
    // True when `encoded` was made with other parameters than the current settings.
    bool needsRehash(const std::string& encoded) const;

  private:
    Argon2Settings _settings;
};

}  // namespace backend::accounts
