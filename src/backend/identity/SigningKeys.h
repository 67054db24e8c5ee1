// The built-in identity provider's signing keys, kept in the storage, so that every server instance
// on one database signs with the same current key and publishes and accepts every key whose
// tokens may still be valid.
//
// The set is one stored document: each key with its id, public key, creation time, the time it
// stopped signing (0 for the current key) and its private key sealed (AES-256-GCM, bound to its id)
// under a secret derived from the deployment's key file (`signingKeyFile`, by default
// <dataDir>/identity/signing-key.pem), which every instance must have a copy of: a dump or backup
// of the database alone signs nothing. That file's own key is the first current key, so tokens
// signed before the keys moved into the storage keep verifying.
//
// Rotation makes a new current key; the previous one stops signing but stays published (and
// accepted) until the tokens it signed have expired: the ID-token lifetime plus the clock skew
// after it stopped. Every read of the set goes to the storage (a signature, a check, a key list are
// rare next to a password hash), so a rotation made anywhere is seen everywhere at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/ServiceConfig.h"
#include "backend/identity/Rsa.h"
#include "backend/util/Clock.h"

namespace backend::storage {
class Storage;
}

namespace backend::identity {

class SigningKeys {
  public:
    // Stores the key file's key as the first key of an empty set. When the stored current key was
    // sealed under another key file, says so in the log: this instance then checks and publishes
    // keys but cannot sign (current() throws) until it has the right file or rotates the keys.
    SigningKeys(storage::Storage& storage, const ServiceConfig& config, util::Clock clock);

    struct Signer {
        std::string keyId;
        std::shared_ptr<EVP_PKEY> privateKey;
    };
    Signer current();

    struct Published {
        std::string keyId;
        std::string publicKeyPem;
        std::shared_ptr<EVP_PKEY> publicKey;
        std::int64_t createdMillis = 0;
        std::int64_t retiredMillis = 0;  // 0: the current key
    };
    // Every key whose tokens may still be valid, the current one first.
    std::vector<Published> published();
    // The public key (PEM) of a published key; nothing for an unknown or expired one.
    std::optional<std::string> publicKeyPem(const std::string& keyId);

    // Another secret the service keeps in the storage (an operator's second-factor secret), sealed
    // as the private keys are, under a key derived from the same key file and bound to `label`:
    // a sealed text opens only with that label, at an instance that has the file.
    std::string sealSecret(const std::string& label, const std::string& plain) const;
    // Nothing when the text was sealed under another key file or label, or is no sealed text.
    std::optional<std::string> unsealSecret(const std::string& label, const std::string& sealed) const;

    // Makes a new current key; answers the set as published afterwards (no private parts).
    nlohmann::json rotate();

    static constexpr const char* setting = "identity.signingKeys";

  private:
    struct Stored {
        std::string keyId;
        std::string publicKeyPem;
        std::string sealed;
        std::int64_t createdMillis = 0;
        std::int64_t retiredMillis = 0;
    };
    std::vector<Stored> load();
    std::vector<Stored> parse(const std::string& text) const;
    static std::string render(const std::vector<Stored>& keys);
    Stored sealedKey(EVP_PKEY* key, std::int64_t now) const;
    Pkey unseal(const Stored& key) const;
    bool stillPublished(const Stored& key, std::int64_t now) const;

    storage::Storage& _storage;
    util::Clock _clock;
    std::int64_t _publishedAfterRetirementMillis;
    std::string _sealingKey;  // 32 bytes

    std::mutex _mutex;
    std::string _cachedText;                                    // guarded by _mutex
    std::vector<Stored> _cached;                                // guarded by _mutex
    std::map<std::string, std::shared_ptr<EVP_PKEY>> _publics;  // guarded by _mutex
    std::map<std::string, std::shared_ptr<EVP_PKEY>> _privates; // guarded by _mutex
};

}  // namespace backend::identity
