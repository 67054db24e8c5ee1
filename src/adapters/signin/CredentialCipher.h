// Seals the credential of a device account under a key of the platform key store, so the accounts
// file alone does not reveal it: AES-256-GCM with a fresh nonce per seal, bound to the account's
// address so a sealed value cannot be moved to another account.
#pragma once

#include <optional>
#include <string>

#include "platform/KeyStore.h"

namespace adapters::signin {

class CredentialCipher {
  public:
    explicit CredentialCipher(const platform::Key256& key) : _key(key) {}

    // Base64 text of nonce, ciphertext and tag.
    std::string Seal(const std::string& plain, const std::string& boundTo) const;
    // The plain text, or nothing when the value was not sealed under this key for `boundTo`.
    std::optional<std::string> Open(const std::string& sealed, const std::string& boundTo) const;

  private:
    platform::Key256 _key;
};

}  // namespace adapters::signin
