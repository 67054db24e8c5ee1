#include "backend/identity/IdTokens.h"

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/util/Crypto.h"

namespace backend::identity {

namespace {

constexpr std::size_t maxTokenBytes = 16 * 1024;

[[noreturn]] void refuse(const std::string& why) {
    throw ServiceError(ErrorKind::Unauthenticated, "the ID token was refused: " + why);
}

nlohmann::json decodeJsonPart(std::string_view part, const char* what) {
    std::string bytes;
    try {
        bytes = util::base64UrlDecode(part);
    } catch (const std::invalid_argument&) {
        refuse(fmt::format("its {} is not base64url", what));
    }
    auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        refuse(fmt::format("its {} is not a JSON object", what));
    return value;
}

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
    if (it == claims.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        refuse(fmt::format("its \"{}\" claim is missing or not text", name));
    return it->get<std::string>();
}

}  // namespace

std::string signJwt(EVP_PKEY* privateKey, const std::string& keyId, const nlohmann::json& claims) {
    nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", keyId}};
    std::string signingInput =
        util::base64UrlEncode(header.dump()) + "." + util::base64UrlEncode(claims.dump());
    return signingInput + "." + util::base64UrlEncode(signRs256(privateKey, signingInput));
}

IdTokenVerifier::IdTokenVerifier(std::vector<TrustedKey> keys, std::string audience,
                                 std::int64_t clockSkewSeconds)
    : _keys(std::move(keys)), _audience(std::move(audience)), _skewSeconds(clockSkewSeconds) {}

accounts::ExternalIdentity IdTokenVerifier::verify(const std::string& token, std::int64_t nowMillis) const {
    if (token.empty() || token.size() > maxTokenBytes)
        refuse("it is empty or too long");
    auto firstDot = token.find('.');
    auto secondDot = firstDot == std::string::npos ? std::string::npos : token.find('.', firstDot + 1);
    if (secondDot == std::string::npos || token.find('.', secondDot + 1) != std::string::npos)
        refuse("it is not a signed JWT");
    std::string_view view(token);
    auto header = decodeJsonPart(view.substr(0, firstDot), "header");
    auto claims = decodeJsonPart(view.substr(firstDot + 1, secondDot - firstDot - 1), "payload");

    // Only RS256: "none", HMAC and the rest are refused before anything else is believed.
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "RS256")
        refuse("its algorithm is not RS256");
    if (header.contains("crit"))
        refuse("it has critical header extensions");

    std::string issuer = textClaim(claims, "iss");
    std::string kid;
    if (auto k = header.find("kid"); k != header.end() && k->is_string())
        kid = k->get<std::string>();
    const TrustedKey* key = nullptr;
    for (const auto& candidate : _keys) {
        if (candidate.issuer == issuer && (candidate.keyId.empty() || candidate.keyId == kid)) {
            key = &candidate;
            break;
        }
    }
    if (!key)
        refuse("its issuer or key is not trusted");

    std::string signature;
    try {
        signature = util::base64UrlDecode(view.substr(secondDot + 1));
    } catch (const std::invalid_argument&) {
        refuse("its signature is not base64url");
    }
    if (!verifyRs256(key->key.get(), view.substr(0, secondDot), signature))
        refuse("its signature does not verify");

    auto aud = claims.find("aud");
    bool audienceOk = false;
    if (aud != claims.end() && aud->is_string())
        audienceOk = aud->get<std::string>() == _audience;
    else if (aud != claims.end() && aud->is_array())
        for (const auto& a : *aud)
            audienceOk = audienceOk || (a.is_string() && a.get<std::string>() == _audience);
    if (!audienceOk)
        refuse("it was issued for another audience");

    std::int64_t now = nowMillis / 1000;
    if (numericDate(claims, "exp") + _skewSeconds <= now)
        refuse("it has expired");
    if (numericDate(claims, "iat") - _skewSeconds > now)
        refuse("it was issued in the future");
    if (claims.contains("nbf") && numericDate(claims, "nbf") - _skewSeconds > now)
        refuse("it is not valid yet");

    accounts::ExternalIdentity identity;
    identity.issuer = issuer;
    identity.subject = textClaim(claims, "sub");
    identity.email = textClaim(claims, "email");
    auto verified = claims.find("email_verified");
    identity.emailVerified = verified != claims.end() && verified->is_boolean() && verified->get<bool>();
    if (auto name = claims.find("name"); name != claims.end() && name->is_string())
        identity.name = name->get<std::string>();
    return identity;
}

}  // namespace backend::identity
