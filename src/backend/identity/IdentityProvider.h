// The small identity provider that stands in for the phone's account sign-in: its own accounts and
// RS256-signed ID tokens for them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace backend {

class IdentityProvider {
  public:
    virtual ~IdentityProvider() = default;

    // Creates a provider account; returns its subject identifier. AlreadyExists for a taken address.
    virtual std::string createAccount(const std::string& email, const std::string& displayName,
                                      const std::string& password) = 0;
    // An ID token for a correct password (audience: the OAuth web client identifier setting);
    // Unauthenticated otherwise. Failures are throttled like backend sign-ins.
    virtual std::string issueIdToken(const std::string& email, const std::string& password) = 0;

    virtual const std::string& issuer() const = 0;
    virtual const std::string& keyId() const = 0;
    virtual std::string publicKeyPem() const = 0;
    // {"keys":[{"kty":"RSA","alg":"RS256","use":"sig","kid":...,"n":...,"e":...}]}
    virtual nlohmann::json publicKeysJwks() const = 0;
};

}  // namespace backend
