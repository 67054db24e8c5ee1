// The built-in identity provider: accounts in the service's storage, ID tokens signed with a key
// pair kept in <dataDir>/identity/.
#pragma once

#include "backend/ServiceConfig.h"
#include "backend/accounts/PasswordHasher.h"
#include "backend/accounts/Throttle.h"
#include "backend/identity/IdentityProvider.h"
#include "backend/identity/Rsa.h"
#include "backend/util/Clock.h"

namespace backend::storage {
class Storage;
}

namespace backend::identity {

class BuiltInProvider final : public IdentityProvider {
  public:
    BuiltInProvider(storage::Storage& storage, const ServiceConfig& config, util::Clock clock);

    std::string createAccount(const std::string& email, const std::string& displayName,
                              const std::string& password) override;
    std::string issueIdToken(const std::string& email, const std::string& password) override;

    const std::string& issuer() const override { return _config.issuer; }
    const std::string& keyId() const override { return _keyId; }
    std::string publicKeyPem() const override;
    nlohmann::json publicKeysJwks() const override;

    EVP_PKEY* signingKey() const { return _key.get(); }

  private:
    storage::Storage& _storage;
    const ServiceConfig& _config;
    util::Clock _clock;
    accounts::PasswordHasher _hasher;
    accounts::Throttle _throttle;
    Pkey _key;
    std::string _keyId;
};

}  // namespace backend::identity
