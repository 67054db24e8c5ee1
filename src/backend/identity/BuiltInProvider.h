// The built-in identity provider: accounts in the service's storage, ID tokens signed with a key
// pair kept in <dataDir>/identity/.
#pragma once

#include "backend/ServiceConfig.h"
#include "backend/accounts/Limits.h"
#include "backend/accounts/PasswordHasher.h"
#include "backend/accounts/Throttle.h"
#include "backend/identity/IdentityProvider.h"
#include "backend/identity/Rsa.h"
#include "backend/util/Clock.h"

namespace backend::storage {
// Declarations are enough for the references and signatures below; code that uses a Storage or a
// row must include the storage header.
class Storage;
struct ProviderAccountRow;
}  // namespace backend::storage
namespace backend::mail {
class Mailer;
}

namespace backend::identity {

// Keeps references to the storage, mailer, configuration, hasher and rate windows, so all of them
// must outlive the provider. The signing key is its own, loaded or created during construction,
// which throws if that fails.
class BuiltInProvider final : public IdentityProvider {
  public:
    BuiltInProvider(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config,
                    util::Clock clock, const accounts::PasswordHasher& hasher,
                    accounts::RateWindows& windows);

    std::string createAccount(const std::string& email, const std::string& displayName,
                              const std::string& password, const std::string& clientId) override;
    std::string issueIdToken(const std::string& email, const std::string& password,
                             const std::string& clientId) override;
    void sendVerificationEmail(const std::string& email, const std::string& password,
                               const std::string& clientId) override;
    std::string verifyEmail(const std::string& linkToken) override;

    // Refers into the configuration, not to a copy.
    const std::string& issuer() const override { return _config.issuer; }
    const std::string& keyId() const override { return _keyId; }
    std::string publicKeyPem() const override;
    nlohmann::json publicKeysJwks() const override;

    // The provider keeps ownership: callers must not free the key or use it after the provider is
    // gone.
    EVP_PKEY* signingKey() const { return _key.get(); }

    // Deletes provider accounts never verified within the unverified-account lifetime.
    void sweep();

    // The path of the provider's verification links below publicBaseUrl.
    static constexpr const char* verificationPath = "/identity/verify";

  private:
    // Returns the account for a correct password and throws Unauthenticated otherwise; each call
    // counts against the guess throttle.
    storage::ProviderAccountRow signedIn(const std::string& email, const std::string& password,
                                         const std::string& clientId);
    // Makes and mails a fresh link. It takes no mail limits itself, so callers must do that first.
    void mailLink(const storage::ProviderAccountRow& account);

    storage::Storage& _storage;
    mail::Mailer& _mailer;
    const ServiceConfig& _config;
    // Milliseconds since the epoch.
    util::Clock _clock;
    const accounts::PasswordHasher& _hasher;
    accounts::RateWindows& _windows;
    accounts::Throttle _throttle;
    // Must stay declared before _keyId, which is computed from it: members are initialized in
    // declaration order.
    Pkey _key;
    std::string _keyId;
};

}  // namespace backend::identity
