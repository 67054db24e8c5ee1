// The built-in identity provider: accounts in the service's storage, ID tokens signed with the
// current of the signing keys kept there (SigningKeys.h).
#pragma once

#include "backend/ServiceConfig.h"
#include "backend/accounts/Limits.h"
#include "backend/accounts/PasswordHasher.h"
#include "backend/accounts/Throttle.h"
#include "backend/identity/IdentityProvider.h"
#include "backend/identity/Rsa.h"
#include "backend/identity/SigningKeys.h"
#include "backend/util/Clock.h"

namespace backend::storage {
class Storage;
struct ProviderAccountRow;
}  // namespace backend::storage
namespace backend::mail {
class Mailer;
}

namespace backend::identity {

// Password checks for tokens and for repeated mails meet in signedIn, and both ways of sending a
// link end in mailLink. Accounts and links live in storage, not in members.
class BuiltInProvider final : public IdentityProvider {
  public:
    // Everything but the clock is kept by reference, so storage, mailer, config, hasher and
    // windows must outlive the provider.
    BuiltInProvider(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config,
                    util::Clock clock, const accounts::PasswordHasher& hasher,
                    accounts::RateWindows& windows);

    // Returns the new account's subject, which later becomes the "sub" claim of its tokens.
    std::string createAccount(const std::string& email, const std::string& displayName,
                              const std::string& password, const std::string& clientId) override;
    std::string issueIdToken(const std::string& email, const std::string& password,
                             const std::string& clientId) override;
    void sendVerificationEmail(const std::string& email, const std::string& password,
                               const std::string& clientId) override;
    // Returns the address that was verified; a link that cannot be redeemed throws.
    std::string verifyEmail(const std::string& linkToken) override;

    const std::string& issuer() const override { return _config.issuer; }
    std::string keyId() override;
    std::string publicKeyPem() override;
    nlohmann::json publicKeysJwks() override;
    nlohmann::json rotateSigningKey() override;

    // The provider's own key set, valid only as long as the provider.
    SigningKeys& signingKeys() { return _keys; }

    // Deletes provider accounts never verified within the unverified-account lifetime.
    void sweep();

    // The path of the provider's verification links below publicBaseUrl.
    static constexpr const char* verificationPath = "/identity/verify";

  private:
    // Returns a copy of the account row, or throws Unauthenticated.
    storage::ProviderAccountRow signedIn(const std::string& email, const std::string& password,
                                         const std::string& clientId);
    // Takes no rate limit itself: callers take the mail limits first.
    void mailLink(const storage::ProviderAccountRow& account);

    storage::Storage& _storage;
    mail::Mailer& _mailer;
    const ServiceConfig& _config;
    // Must stay declared before `_keys`: members are initialised in this order, and `_keys` is
    // built from `_clock`.
    util::Clock _clock;
    const accounts::PasswordHasher& _hasher;
    accounts::RateWindows& _windows;
    accounts::Throttle _throttle;
    SigningKeys _keys;
};

}  // namespace backend::identity
