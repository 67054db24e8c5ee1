// The small identity provider that stands in for the phone's account sign-in: its own accounts and
// RS256-signed ID tokens for them. Like a hosted provider, it vouches for an address only once its
// holder proved it: an account gets a verification mail, and until its link is opened the account's
// ID tokens say "email_verified": false.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace backend {

class IdentityProvider {
  public:
    virtual ~IdentityProvider() = default;

    // Creates a provider account and mails its verification link; returns its subject identifier.
    // AlreadyExists for a taken address. New accounts per `clientId` are limited like sign-ups.
    virtual std::string createAccount(const std::string& email, const std::string& displayName,
                                      const std::string& password, const std::string& clientId) = 0;
    // An ID token for a correct password (audience: the OAuth web client identifier setting);
    // Unauthenticated otherwise. Guesses are throttled like backend sign-ins.
    virtual std::string issueIdToken(const std::string& email, const std::string& password,
                                     const std::string& clientId) = 0;
    // Mails a new verification link to an account not verified yet (the password proves the asker
    // holds the account); does nothing for a verified one. Mails are limited like the backend's.
    virtual void sendVerificationEmail(const std::string& email, const std::string& password,
                                       const std::string& clientId) = 0;
    // The target of the link in the mail; answers the verified address.
    virtual std::string verifyEmail(const std::string& linkToken) = 0;

    virtual const std::string& issuer() const = 0;
    // The key that signs now: its id and public key.
    virtual std::string keyId() = 0;
    virtual std::string publicKeyPem() = 0;
    // Every key whose tokens may still be valid, the current one first:
    // {"keys":[{"kty":"RSA","alg":"RS256","use":"sig","kid":...,"n":...,"e":...}, ...]}
    virtual nlohmann::json publicKeysJwks() = 0;
    // A new current signing key, for every instance on the storage; the previous keys stay
    // published until the tokens they signed have expired. Answers the keys published after it.
    virtual nlohmann::json rotateSigningKey() = 0;
};

}  // namespace backend
