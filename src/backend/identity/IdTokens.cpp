/*
 * Signs claims as RS256 JWTs and turns a received ID token into an ExternalIdentity. Verification
 * decodes the token twice: first without a key, to learn which issuer and key it names, then with
 * the key chosen from that. The claims are read from the second decoding, and audience, dates and
 * identity are checked in turn. A refused token throws Unauthenticated, a failure to sign throws
 * Internal.
 */
#include "backend/identity/IdTokens.h"

#include <jwt.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "backend/ServiceError.h"

namespace backend::identity {

namespace {

// Checked before the token is decoded, so the parser's input is bounded.
constexpr std::size_t maxTokenBytes = 16 * 1024;

[[noreturn]] void refuse(const std::string& why) {
    throw ServiceError(ErrorKind::Unauthenticated, "the ID token was refused: " + why);
}

// Lets a unique_ptr free libjwt's object on the throwing paths too, which is how refuse leaves
// verify.
struct JwtDeleter {
    void operator()(jwt_t* jwt) const { jwt_free(jwt); }
};
using Jwt = std::unique_ptr<jwt_t, JwtDeleter>;

// A string libjwt allocated, as an owned copy.
std::string taken(char* text) {
    // Null becomes an empty string, which signJwt reports as a failed signature and verify refuses
    // because it does not parse as an object.
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// JWT dates may carry a fraction, which is cut off: 1700000000.9 counts as 1700000000.
std::int64_t numericDate(const nlohmann::json& claims, const char* name) {
    auto it = claims.find(name);
    if (it == claims.end())
        refuse(fmt::format("it has no \"{}\" claim", name));
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_number_float())
        return static_cast<std::int64_t>(it->get<double>());
    refuse(fmt::format("its \"{}\" claim is not a number", name));
}

std::string textClaim(const nlohmann::json& claims, const char* name) {
    auto it = claims.find(name);
    // An empty string is refused like a missing claim, so an identity cannot have a blank subject
    // or address.
    if (it == claims.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        refuse(fmt::format("its \"{}\" claim is missing or not text", name));
    return it->get<std::string>();
}

}  // namespace

std::string signJwt(EVP_PKEY* privateKey, const std::string& keyId, const nlohmann::json& claims) {
    std::string pem = privateKeyPem(privateKey);
    jwt_t* raw = nullptr;
    if (jwt_new(&raw) != 0)
        throw ServiceError(ErrorKind::Internal, "identity: cannot make a token");
    // Owned from here on, so the throws below do not leak it.
    Jwt jwt(raw);
    if (jwt_set_alg(jwt.get(), JWT_ALG_RS256, reinterpret_cast<const unsigned char*>(pem.data()),
                    static_cast<int>(pem.size())) != 0 ||
        jwt_add_header(jwt.get(), "kid", keyId.c_str()) != 0 ||
        jwt_add_grants_json(jwt.get(), claims.dump().c_str()) != 0)
        throw ServiceError(ErrorKind::Internal, "identity: cannot make a token");
    std::string token = taken(jwt_encode_str(jwt.get()));
    if (token.empty())
        throw ServiceError(ErrorKind::Internal, "identity: cannot sign a token");
    return token;
}

IdTokenVerifier::IdTokenVerifier(std::vector<TrustedKey> keys, std::string audience,
                                 std::int64_t clockSkewSeconds, PublishedKeys published)
    : _keys(std::move(keys)),
      _audience(std::move(audience)),
      _skewSeconds(clockSkewSeconds),
      _published(std::move(published)) {
    // Runs parallel to `_keys`: verify uses one index for both, so their order and length must
    // match.
    for (const auto& key : _keys)
        _pems.push_back(publicKeyPem(key.key.get()));
}

accounts::ExternalIdentity IdTokenVerifier::verify(const std::string& token, std::int64_t nowMillis) const {
    if (token.empty() || token.size() > maxTokenBytes)
        refuse("it is empty or too long");
    // First read without a key, only to learn the algorithm, the issuer and the key id: the library
    // picks its check by the token's own "alg", so anything but RS256 ("none", an HMAC keyed with
    // our public key, ...) is refused here, before a key is ever handed over.
    jwt_t* raw = nullptr;
    if (jwt_decode(&raw, token.c_str(), nullptr, 0) != 0 || !raw)
        refuse("it is not a well-formed JWT");
    Jwt unverified(raw);
    // The header's own text: read without a key, the library reports every token as unsigned.
    const char* alg = jwt_get_header(unverified.get(), "alg");
    if (!alg || std::string_view(alg) != "RS256")
        refuse("its algorithm is not RS256");
    // The JWT standard has a receiver refuse critical extensions it does not understand, and none
    // are handled here.
    if (jwt_get_header(unverified.get(), "crit"))
        refuse("it has critical header extensions");
    const char* issuerClaim = jwt_get_grant(unverified.get(), "iss");
    // Copied, because the library's pointers die with `unverified`, which is released before the
    // key is chosen.
    std::string issuer = issuerClaim ? issuerClaim : "";
    const char* kidHeader = jwt_get_header(unverified.get(), "kid");
    std::string kid = kidHeader ? kidHeader : "";
    unverified.reset();

    std::optional<std::string> publishedPem;
    // Published keys are asked only for their own issuer and only with a key id. If that yields no
    // key, the configured ones are still tried.
    if (!issuer.empty() && _published.publicKeyPem && issuer == _published.issuer && !kid.empty())
        publishedPem = _published.publicKeyPem(kid);
    // An index equal to the size means that no configured key matched.
    std::size_t index = _keys.size();
    for (std::size_t i = 0; i < _keys.size() && !publishedPem; ++i) {
        // A configured key without an id accepts any "kid" of its issuer. The first match wins, so
        // such a key placed ahead of a named one for the same issuer is the one used.
        if (_keys[i].issuer == issuer && (_keys[i].keyId.empty() || _keys[i].keyId == kid)) {
            index = i;
            break;
        }
    }
    if (issuer.empty() || (!publishedPem && index == _keys.size()))
        refuse("its issuer or key is not trusted");

    raw = nullptr;
    const std::string& pem = publishedPem ? *publishedPem : _pems[index];
    if (jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char*>(pem.data()),
                   static_cast<int>(pem.size())) != 0 ||
        !raw)
        refuse("its signature does not verify");
    Jwt verified(raw);
    if (jwt_get_alg(verified.get()) != JWT_ALG_RS256)
        refuse("its algorithm is not RS256");
    // Parsing is told not to throw; malformed text gives a value that is not an object and is
    // refused below.
    auto claims = nlohmann::json::parse(taken(jwt_get_grants_json(verified.get(), nullptr)), nullptr, false);
    // Ties the verified payload to the issuer whose key was chosen from the unverified reading.
    if (!claims.is_object() || claims.value("iss", "") != issuer)
        refuse("its payload is not a JSON object of the same issuer");

    auto aud = claims.find("aud");
    // "aud" may be one string or an array; a single matching entry is enough, and entries that are
    // not text are passed over.
    bool audienceOk = false;
    if (aud != claims.end() && aud->is_string())
        audienceOk = aud->get<std::string>() == _audience;
    else if (aud != claims.end() && aud->is_array())
        for (const auto& a : *aud)
            audienceOk = audienceOk || (a.is_string() && a.get<std::string>() == _audience);
    if (!audienceOk)
        refuse("it was issued for another audience");

    std::int64_t now = nowMillis / 1000;
    // With a skew of 60 s and "exp" at 1000, the token is accepted up to second 1059 and refused
    // from 1060.
    if (numericDate(claims, "exp") + _skewSeconds <= now)
        refuse("it has expired");
    // With the same skew, an "iat" of 1000 is refused at second 939 and accepted from 940.
    if (numericDate(claims, "iat") - _skewSeconds > now)
        refuse("it was issued in the future");
    // Optional, unlike "exp" and "iat", but if present it must be a number.
    if (claims.contains("nbf") && numericDate(claims, "nbf") - _skewSeconds > now)
        refuse("it is not valid yet");

    accounts::ExternalIdentity identity;
    identity.issuer = issuer;
    identity.subject = textClaim(claims, "sub");
    identity.email = textClaim(claims, "email");
    auto verifiedEmail = claims.find("email_verified");
    // Only a JSON true counts; a missing claim or the text "true" leaves the address unverified
    // without refusing the token.
    identity.emailVerified =
        verifiedEmail != claims.end() && verifiedEmail->is_boolean() && verifiedEmail->get<bool>();
    if (auto name = claims.find("name"); name != claims.end() && name->is_string())
        identity.name = name->get<std::string>();
    return identity;
}

}  // namespace backend::identity
