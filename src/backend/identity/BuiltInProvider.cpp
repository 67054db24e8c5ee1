#include "backend/identity/BuiltInProvider.h"

#include "backend/ServiceError.h"
#include "backend/accounts/Accounts.h"
#include "backend/identity/IdTokens.h"
#include "backend/storage/Storage.h"
#include "backend/util/Text.h"

namespace backend::identity {

BuiltInProvider::BuiltInProvider(storage::Storage& storage, const ServiceConfig& config, util::Clock clock)
    : _storage(storage),
      _config(config),
      _clock(std::move(clock)),
      _hasher(config.argon2),
      _throttle(storage, config.throttle),
      _key(loadOrCreatePrivateKey(config.dataDir / "identity" / "signing-key.pem")),
      _keyId(keyIdOf(_key.get())) {}

std::string BuiltInProvider::createAccount(const std::string& email, const std::string& displayName,
                                           const std::string& password) {
    if (!util::isValidUtf8(email) || !util::isValidEmail(email))
        throw ServiceError(ErrorKind::InvalidArgument, "the e-mail address is badly formatted");
    if (password.size() < 6 || password.size() > 1024)
        throw ServiceError(ErrorKind::InvalidArgument, "the password must have 6 to 1024 bytes");
    if (displayName.size() > 256 || !util::isValidUtf8(displayName))
        throw ServiceError(ErrorKind::InvalidArgument, "the display name is too long or not valid text");
    storage::ProviderAccountRow row{accounts::newUid(), email, util::foldEmail(email), displayName,
                                    _hasher.hash(password)};
    if (!_storage.write([&](storage::Transaction& tx) { return tx.insertProviderAccount(row); }))
        throw ServiceError(ErrorKind::AlreadyExists,
                           "the e-mail address is already in use by another account");
    return row.subject;
}

std::string BuiltInProvider::issueIdToken(const std::string& email, const std::string& password) {
    std::string folded = util::foldEmail(email);
    std::string key = "provider:" + folded;
    std::int64_t now = _clock();
    _throttle.check(key, now);
    auto account = _storage.read([&](storage::Transaction& tx) { return tx.providerAccount(folded); });
    if (!account || password.size() > 1024 || !_hasher.verify(account->passwordHash, password)) {
        _throttle.recordFailure(key, now);
        throw ServiceError(ErrorKind::Unauthenticated, "the address or the password is wrong");
    }
    _throttle.recordSuccess(key);
    std::int64_t iat = now / 1000;
    nlohmann::json claims = {
        {"iss", _config.issuer},
        {"aud", _config.oauthClientId},
        {"sub", account->subject},
        {"email", account->email},
        {"email_verified", true},
        {"name", account->displayName},
        {"iat", iat},
        {"exp", iat + _config.idTokenLifetime.count()},
    };
    return signJwt(_key.get(), _keyId, claims);
}

std::string BuiltInProvider::publicKeyPem() const {
    return identity::publicKeyPem(_key.get());
}

nlohmann::json BuiltInProvider::publicKeysJwks() const {
    auto [n, e] = rsaModulusAndExponent(_key.get());
    return {{"keys",
             nlohmann::json::array(
                 {{{"kty", "RSA"}, {"alg", "RS256"}, {"use", "sig"}, {"kid", _keyId}, {"n", n}, {"e", e}}})}};
}

}  // namespace backend::identity
