#include "backend/Service.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "backend/ServiceParts.h"
#include "backend/functions/Cashout.h"
#include "backend/util/Crypto.h"

namespace backend {

namespace {

ServiceConfig prepared(ServiceConfig config) {
    if (!config.nowMillis)
        config.nowMillis = util::systemClock();
    std::error_code ec;
    std::filesystem::create_directories(config.dataDir, ec);
    if (ec)
        throw ServiceError(ErrorKind::Internal, fmt::format("cannot create the data directory {}: {}",
                                                            config.dataDir.string(), ec.message()));
    // The directory holds the database, the signing key and mail with sign-in links.
    std::filesystem::permissions(config.dataDir, std::filesystem::perms::owner_all, ec);
    config.tree.serverWritesWithdrawRecords = config.cashout.onLedger;
    return config;
}

std::vector<identity::TrustedKey> trustedKeys(const ServiceConfig& config,
                                              identity::BuiltInProvider& provider) {
    std::vector<identity::TrustedKey> keys;
    if (config.trustedIssuers.empty()) {
        keys.push_back(
            {provider.issuer(), provider.keyId(), identity::publicKeyFromPem(provider.publicKeyPem())});
        return keys;
    }
    for (const auto& t : config.trustedIssuers)
        keys.push_back({t.issuer, t.keyId, identity::publicKeyFromPem(t.publicKeyPem)});
    return keys;
}

}  // namespace

ServiceParts::ServiceParts(ServiceConfig cfg)
    : config(prepared(std::move(cfg))),
      clock(config.nowMillis),
      storage(storage::openStorage(config)),
      mailer(mail::makeMailer(config.mail, config.dataDir)),
      accounts(*storage, *mailer, config, clock),
      provider(*storage, config, clock),
      verifier(trustedKeys(config, provider), config.oauthClientId, config.idTokenClockSkew.count()),
      tree(*storage, config.tree, clock),
      remoteConfig(*storage),
      economy(*storage, config, clock, remoteConfig) {
    remoteConfig.seed(config.seedEnvironments);
    // The seal salt: random at first start, the operators' to change afterwards.
    tree.adminWriteIfAbsent("HashValue",
                            nlohmann::json(util::sha256Hex(util::randomBytes(32)).substr(0, 32)));
    functions.add("getsmth", [this](const functions::CallContext& ctx, const nlohmann::json& data) {
        return functions::decideCashout(*storage, economy, withdrawKeys, config.cashout, ctx, data);
    });
    economy.registerFunctions(functions);
    admin = makeAdmin(*this);
}

std::function<UserInfo(storage::Transaction&)> Service::caller(const std::string& token) {
    return [this, &token](storage::Transaction& tx) { return _parts->accounts.authenticateIn(tx, token); };
}

Service::Service(ServiceConfig config) : _parts(std::make_unique<ServiceParts>(std::move(config))) {}
Service::~Service() = default;

const ServiceConfig& Service::config() const {
    return _parts->config;
}

Session Service::createAccount(const std::string& email, const std::string& password,
                               const std::string& clientId) {
    return _parts->accounts.createAccount(email, password, clientId);
}

void Service::updateProfile(const std::string& token, const std::string& displayName) {
    auto user = _parts->accounts.authenticate(token);
    _parts->accounts.updateProfile(user.uid, displayName);
}

void Service::sendVerificationEmail(const std::string& token) {
    auto user = _parts->accounts.authenticate(token);
    _parts->accounts.sendVerificationEmail(user.uid);
}

UserInfo Service::verifyEmail(const std::string& linkToken) {
    return _parts->accounts.verifyEmail(linkToken);
}

Session Service::signInWithPassword(const std::string& email, const std::string& password,
                                    const std::string& clientId) {
    return _parts->accounts.signInWithPassword(email, password, clientId);
}

Session Service::signInWithIdToken(const std::string& idToken) {
    auto identity = _parts->verifier.verify(idToken, _parts->clock());
    return _parts->accounts.signInExternal(identity);
}

UserInfo Service::currentUser(const std::string& token) {
    return _parts->accounts.authenticate(token);
}

std::optional<nlohmann::json> Service::read(const std::string& token, const std::string& path) {
    return _parts->tree.read(caller(token), path);
}

void Service::set(const std::string& token, const std::string& path, const nlohmann::json& scalarOrNull) {
    _parts->tree.set(caller(token), path, scalarOrNull);
}

std::string Service::newKey(const std::string& token, const std::string& parentPath) {
    return _parts->tree.newKey(caller(token), parentPath);
}

void Service::setRawJson(const std::string& token, const std::string& path, const std::string& jsonText) {
    _parts->tree.setRawJson(caller(token), path, jsonText);
}

nlohmann::json Service::callFunction(const std::string& token, const std::string& name,
                                     const nlohmann::json& data) {
    functions::CallContext context{_parts->accounts.authenticate(token), _parts->clock()};
    return _parts->functions.call(name, context, data);
}

std::map<std::string, std::int64_t> Service::fetchRemoteConfig(const std::string& environmentId,
                                                               const std::string& userId) {
    (void)userId;  // every user of an environment gets the same values
    return _parts->remoteConfig.fetch(environmentId);
}

std::optional<std::string> Service::readiness() {
    return _parts->storage->readiness();
}

IdentityProvider& Service::identity() {
    return _parts->provider;
}
Admin& Service::admin() {
    return *_parts->admin;
}

}  // namespace backend
