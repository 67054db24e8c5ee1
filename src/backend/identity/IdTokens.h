// ID tokens: JWTs signed with RS256 through libjwt. Issuing for the built-in provider, and checking
// tokens of any trusted issuer (algorithm, signature, issuer, audience, expiry, issued-at and
// not-before, the times with a clock skew).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend/accounts/Accounts.h"
#include "backend/identity/Rsa.h"

namespace backend::identity {

// header.payload.signature, with {"alg":"RS256","typ":"JWT","kid":keyId}.
std::string signJwt(EVP_PKEY* privateKey, const std::string& keyId, const nlohmann::json& claims);

struct TrustedKey {
    std::string issuer;
    std::string keyId;  // empty: any kid (or none)
    Pkey key;
};

// An issuer whose keys change (the built-in provider's, which rotate): the public key (PEM) of a
// key id it publishes now, or nothing.
struct PublishedKeys {
    std::string issuer;
    std::function<std::optional<std::string>(const std::string& keyId)> publicKeyPem;
};

class IdTokenVerifier {
  public:
    IdTokenVerifier(std::vector<TrustedKey> keys, std::string audience, std::int64_t clockSkewSeconds,
                    PublishedKeys published = {});

    // The holder's identity, or ServiceError(Unauthenticated) naming the failed check.
    accounts::ExternalIdentity verify(const std::string& token, std::int64_t nowMillis) const;

  private:
    std::vector<TrustedKey> _keys;
    std::vector<std::string> _pems;  // the keys' PEM forms, which the library takes
    std::string _audience;
    std::int64_t _skewSeconds;
    PublishedKeys _published;
};

}  // namespace backend::identity
