/*
 * Builds the backend's parts in one constructor and forwards the public calls to them. A session
 * token is checked in one of three ways: `admitted` checks it before the work starts, the function
 * made by `caller` checks it inside the storage transaction that does the work, and signing out or
 * changing a password hands it straight to the accounts. Two background threads delete expired
 * rows; they share one mutex, one stop flag and one condition variable with the destructor, which
 * ends them before the parts go away.
 */
#include "backend/Service.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceParts.h"
#include "backend/functions/Cashout.h"
#include "backend/functions/RecordReport.h"
#include "backend/util/Crypto.h"

namespace backend {

namespace {

// Runs while the first member is initialized, so the directory exists before the storage, the mail
// queue and the provider are given paths or settings that depend on it.
ServiceConfig prepared(ServiceConfig config) {
    std::error_code ec;
    // An existing directory is no error here; `ec` is set only when the path cannot be made or is
    // taken by something else.
    std::filesystem::create_directories(config.dataDir, ec);
    if (ec)
        throw ServiceError(ErrorKind::Internal, fmt::format("cannot create the data directory {}: {}",
                                                            config.dataDir.string(), ec.message()));
    // The directory holds the database, the signing key and mail with sign-in links.
    std::filesystem::permissions(config.dataDir, std::filesystem::perms::owner_all, ec);
    // Derived, so a value set by hand in `tree` is overwritten: with `onLedger` true the server
    // writes the "Withdraw" records and the tree must know that players do not.
    config.tree.serverWritesWithdrawRecords = config.cashout.onLedger;
    return config;
}

// Leaves out an entry for the service's own issuer, since `builtInKeys` covers it with the
// provider's whole key set; the PEM listed for it is therefore never parsed.
std::vector<identity::TrustedKey> trustedKeys(const ServiceConfig& config) {
    std::vector<identity::TrustedKey> keys;
    for (const auto& t : config.trustedIssuers)
        if (t.issuer != config.issuer)
            keys.push_back({t.issuer, t.keyId, identity::publicKeyFromPem(t.publicKeyPem)});
    return keys;
}

// The built-in provider's tokens are checked against every key it publishes, whichever instance
// signed them, unless the trusted issuers leave it out.
identity::PublishedKeys builtInKeys(const ServiceConfig& config, identity::BuiltInProvider& provider) {
    bool trusted = config.trustedIssuers.empty() ||
                   std::any_of(config.trustedIssuers.begin(), config.trustedIssuers.end(),
                               [&](const TrustedIssuer& t) { return t.issuer == config.issuer; });
    if (!trusted)
        return {};
    // The key is looked up at each call, not copied now, so keys the provider gains later are
    // found too. The lambda holds a reference: the provider must outlive the verifier.
    return {config.issuer,
            [&provider](const std::string& keyId) { return provider.signingKeys().publicKeyPem(keyId); }};
}

}  // namespace

// Members are initialized in the order the struct declares them, whatever the order here, and many
// keep references to earlier ones: a new member must be declared after what it uses. `cfg` is
// moved from at once, so the rest reads the member `config`. The body then connects the parts and
// starts the threads last, when all they touch exists.
ServiceParts::ServiceParts(ServiceConfig cfg)
    : config(prepared(std::move(cfg))),
      storage(storage::openStorage(config)),
      storageClock(config.nowMillis ? nullptr : std::make_unique<storage::StorageClock>(*storage)),
      clock(config.nowMillis ? config.nowMillis : storageClock->clock()),
      mailer(mail::makeQueuedMailer(mail::makeMailer(config.mail, config.dataDir),
                                    config.dataDir / "mail-queue")),
      hasher(config.argon2),
      windows(*storage, config.abuse.window),
      requestRate(config.quotas),
      accounts(*storage, *mailer, config, clock, hasher, windows),
      provider(*storage, *mailer, config, clock, hasher, windows),
      verifier(trustedKeys(config), config.oauthClientId, config.idTokenClockSkew.count(),
               builtInKeys(config, provider)),
      tree(*storage, config.tree, config.quotas, clock),
      remoteConfig(*storage),
      economy(*storage, config, clock, remoteConfig),
      payouts(*storage, *mailer, config, clock, economy),
      sweep(*storage, config, clock) {
    remoteConfig.seed(config.seedEnvironments);
    // The seal salt: random at first start, the operators' to change afterwards.
    tree.adminWriteIfAbsent("HashValue",
                            nlohmann::json(util::sha256Hex(util::randomBytes(32)).substr(0, 32)));
    functions.add("getsmth", [this](const functions::CallContext& ctx, const nlohmann::json& data) {
        return functions::decideCashout(*storage, economy, withdrawKeys, config.cashout, ctx, data, &payouts);
    });
    // Payouts are constructed with the economy, so the economy cannot take them in its own
    // constructor; this hook closes the circle. It gets the open transaction, so the news is read
    // and written together with the wallet reply.
    economy.setWalletExtras([this](storage::Transaction& tx, const std::string& uid,
                                   const nlohmann::json& data,
                                   nlohmann::json& reply) { payouts.addNews(tx, uid, data, reply); });
    economy.registerFunctions(functions);
    payouts.registerFunctions(functions);
    functions::registerRecordReport(functions, *storage, economy);
    admin = makeAdmin(*this);
    // A server restarted on a disk that is still full would otherwise look ready until its first
    // write fails; once there is room, the storage's own checks take over.
    if (auto full = fullDisk()) {
        spdlog::warn("{}", *full);
        // Relaxed order is enough: the flag stands alone and no other data is published through
        // it.
        diskFullAtStart.store(true, std::memory_order_relaxed);
    }
    console = std::make_unique<console::Console>(*this);
    // With an interval of 0 neither thread starts, not even the one paced by
    // `retention.sweepInterval`; expired rows then go only when `runMaintenance` is called.
    if (config.maintenanceInterval.count() > 0) {
        maintenance = std::thread([this] { maintain(); });
        sweeper = std::thread([this] { sweepExpired(); });
    }
}

ServiceParts::~ServiceParts() {
    {
        // The flag is set under the mutex so that a thread which has just found it false, but does
        // not wait yet, cannot miss the wake-up and sleep for a whole interval.
        std::lock_guard lock(maintenanceMutex);
        stopping = true;
    }
    // Both threads wait on this one condition variable, so waking a single one would leave the
    // other asleep.
    maintenanceWake.notify_all();
    // Joining a thread that was never started throws, hence the test. A sweep already under way is
    // waited for, not cut short.
    if (maintenance.joinable())
        maintenance.join();
    if (sweeper.joinable())
        sweeper.join();
}

// Sweeps once right at start, then waits the interval after each run ends: at 10 s and a sweep of
// 2 s, runs begin 12 s apart.
void ServiceParts::sweepExpired() {
    std::unique_lock lock(maintenanceMutex);
    while (!stopping) {
        // The mutex is held only to look at `stopping` and to wait; held during the sweep it would
        // block the other thread and the destructor.
        lock.unlock();
        // An exception leaving a thread's function would end the whole process, so a failed sweep
        // is logged and tried again after the interval.
        try {
            sweep.run();
        } catch (const std::exception& e) {
            spdlog::warn("retention sweep failed: {}", e.what());
        }
        lock.lock();
        // The predicate absorbs spurious wake-ups and returns at once when stopping. The lock is
        // held again afterwards, as the loop's test needs.
        maintenanceWake.wait_for(lock, config.retention.sweepInterval, [this] { return stopping; });
    }
}

// Same locking as `sweepExpired`, at its own pace. If the accounts' sweep throws, the provider's
// is skipped until the next round.
void ServiceParts::maintain() {
    std::unique_lock lock(maintenanceMutex);
    while (!stopping) {
        lock.unlock();
        try {
            accounts.sweep();
            provider.sweep();
        } catch (const std::exception& e) {
            spdlog::warn("maintenance sweep failed: {}", e.what());
        }
        lock.lock();
        maintenanceWake.wait_for(lock, config.maintenanceInterval, [this] { return stopping; });
    }
}

namespace {

// Below this a write (a page of the database, its log, a mail) is likely to fail.
constexpr std::uintmax_t minimumFreeBytes = 1 << 20;

}  // namespace

// Answers a message for the first directory found short of room, or nothing. The database may lie
// on another disk than the data directory, so both are looked at.
std::optional<std::string> ServiceParts::fullDisk() const {
    std::vector<std::filesystem::path> dirs{config.dataDir};
    // A bare file name such as "backend.sqlite3" has an empty parent path, which cannot be
    // queried; "." stands for it.
    if (auto file = storage::sqliteFileOf(config))
        dirs.push_back(file->parent_path().empty() ? std::filesystem::path(".") : file->parent_path());
    for (const auto& dir : dirs) {
        std::error_code ec;
        auto space = std::filesystem::space(dir, ec);
        // A directory whose space cannot be read counts as not full. The limit is 1,048,576 bytes,
        // and exactly that much free still passes.
        if (!ec && space.available < minimumFreeBytes)
            return fmt::format("the disk of {} is full: writes would fail until there is room again",
                               dir.string());
    }
    return std::nullopt;
}

namespace {

// Shared by `caller` and `admitted`, so both ways of checking a session refuse in the same words.
constexpr const char* notVerified =
    "the e-mail address is not verified yet: open the link in the verification mail first";

}  // namespace

// The returned function carries its own state: `counted` lives in the closure and survives from
// one run to the next, so a transaction run twice takes one request from the rate, not two. It
// also holds `this`, so the service must outlive it.
std::function<UserInfo(storage::Transaction&)> Service::caller(const std::string& token) {
    return [this, session = accounts::Accounts::SessionToken(token),
            counted = false](storage::Transaction& tx) mutable {
        // Checked again on every run, so that a repeated transaction goes by the session as that
        // transaction sees it.
        UserInfo user = _parts->accounts.authenticateIn(tx, session);
        if (!user.emailVerified)
            throw ServiceError(ErrorKind::PermissionDenied, notVerified);
        if (!counted) {
            counted = true;
            _parts->requestRate.admit(user.uid, _parts->clock());
        }
        return user;
    };
}

// Unverified accounts are refused before the rate is charged, so such a refusal uses up none of
// the account's requests.
UserInfo Service::admitted(const std::string& token, bool mustBeVerified) {
    UserInfo user = _parts->accounts.authenticate(token);
    if (mustBeVerified && !user.emailVerified)
        throw ServiceError(ErrorKind::PermissionDenied, notVerified);
    _parts->requestRate.admit(user.uid, _parts->clock());
    return user;
}

Service::Service(ServiceConfig config) : _parts(std::make_unique<ServiceParts>(std::move(config))) {}
// Defined here because destroying the `unique_ptr` needs the full `ServiceParts`, which the header
// only declares.
Service::~Service() = default;

const ServiceConfig& Service::config() const {
    return _parts->config;
}

Session Service::createAccount(const std::string& email, const std::string& password,
                               const std::string& clientId, const std::string& displayName) {
    // The accounts take the display name before the client id, the reverse of this method's order;
    // all are strings, so the compiler would not notice a swap.
    return _parts->accounts.createAccount(email, password, displayName, clientId);
}

void Service::updateProfile(const std::string& token, const std::string& displayName) {
    // False lets an account in before its address is verified; the same holds for asking for the
    // verification mail and for `currentUser`.
    auto user = admitted(token, false);
    _parts->accounts.updateProfile(user.uid, displayName);
}

void Service::sendVerificationEmail(const std::string& token, const std::string& clientId) {
    auto user = admitted(token, false);
    _parts->accounts.sendVerificationEmail(user.uid, clientId);
}

UserInfo Service::verifyEmail(const std::string& linkToken) {
    return _parts->accounts.verifyEmail(linkToken);
}

Session Service::signInWithPassword(const std::string& email, const std::string& password,
                                    const std::string& clientId) {
    return _parts->accounts.signInWithPassword(email, password, clientId);
}

Session Service::signInWithIdToken(const std::string& idToken) {
    // Verification comes first and throws on a bad token, so only a proven identity reaches the
    // accounts.
    auto identity = _parts->verifier.verify(idToken, _parts->clock());
    return _parts->accounts.signInExternal(identity);
}

UserInfo Service::currentUser(const std::string& token) {
    return admitted(token, false);
}

void Service::signOut(const std::string& token) {
    _parts->accounts.signOut(token, false);
}

void Service::signOutEverywhere(const std::string& token) {
    _parts->accounts.signOut(token, true);
}

void Service::changePassword(const std::string& token, const std::string& currentPassword,
                             const std::string& newPassword, const std::string& clientId) {
    _parts->accounts.changePassword(token, currentPassword, newPassword, clientId);
}

void Service::requestPasswordReset(const std::string& email, const std::string& clientId) {
    _parts->accounts.requestPasswordReset(email, clientId);
}

std::string Service::passwordResetAddress(const std::string& linkToken) {
    return _parts->accounts.passwordResetAddress(linkToken);
}

UserInfo Service::resetPassword(const std::string& linkToken, const std::string& newPassword) {
    return _parts->accounts.resetPassword(linkToken, newPassword);
}

// Runs on the calling thread and lets exceptions through, unlike the background threads: a failure
// in one sweep skips those after it.
void Service::runMaintenance() {
    _parts->accounts.sweep();
    _parts->provider.sweep();
    _parts->sweep.run();
}

std::optional<nlohmann::json> Service::read(const std::string& token, const std::string& path) {
    // The tree gets a function instead of a user, so it can check the session in the same
    // transaction as its own work; the other tree calls do likewise.
    return _parts->tree.read(caller(token), path);
}

void Service::set(const std::string& token, const std::string& path, const nlohmann::json& scalarOrNull) {
    _parts->tree.set(caller(token), path, scalarOrNull);
}

void Service::setInBackground(const std::string& token, const std::string& path, nlohmann::json scalarOrNull,
                              std::function<void(std::exception_ptr)> done) {
    _parts->tree.setInBackground(caller(token), path, std::move(scalarOrNull), std::move(done));
}

std::string Service::newKey(const std::string& token, const std::string& parentPath) {
    return _parts->tree.newKey(caller(token), parentPath);
}

void Service::setRawJson(const std::string& token, const std::string& path, const std::string& jsonText) {
    _parts->tree.setRawJson(caller(token), path, jsonText);
}

nlohmann::json Service::callFunction(const std::string& token, const std::string& name,
                                     const nlohmann::json& data) {
    // Only brief writers on a storage without background writes take this branch. Everything else
    // goes on below, where the session is checked on its own before the function runs.
    if (_parts->functions.effectOf(name) == functions::Effect::BriefWrites &&
        !_parts->storage->writesInBackground()) {
        // A player's brief call: the session check opens its write transaction, which the
        // function's own reads and writes join, so the storage may treat it as the player's alone
        // (storage::PlayerCallScope) and spends no transaction of its own on the check.
        storage::PlayerCallScope scope;
        // Made outside the lambda below so that its `counted` flag lasts if the storage runs the
        // transaction again.
        auto who = caller(token);
        return _parts->storage->write([&](storage::Transaction& tx) {
            functions::CallContext context{who(tx), _parts->clock()};
            return _parts->functions.call(name, context, data);
        });
    }
    functions::CallContext context{admitted(token, true), _parts->clock()};
    return _parts->functions.call(name, context, data);
}

bool Service::callsInBackground(std::string_view function) const {
    return _parts->storage->writesInBackground() &&
           _parts->functions.effectOf(function) == functions::Effect::BriefWrites;
}

void Service::callFunctionInBackground(const std::string& token, const std::string& name, nlohmann::json data,
                                       std::shared_ptr<nlohmann::json> result,
                                       std::function<void(std::exception_ptr)> done) {
    // The lambda owns all it needs, since the caller's arguments may be gone when the writer runs
    // it; the shared `result` stays alive for the same reason. `*result` is filled before the
    // commit, so it may be read only once `done` reports success.
    _parts->storage->writeInBackground(
        [this, who = caller(token), name, data = std::move(data), result](storage::Transaction& tx) mutable {
            // A brief function's writes stand or fall with the call: none goes on past a failed one.
            tx.failsWhole();
            // The session check comes first: if it throws, the function never runs and `done` gets
            // the exception.
            functions::CallContext context{who(tx), _parts->clock()};
            // The function's own reads and writes join this transaction (Storage::run on the writer).
            *result = _parts->functions.call(name, context, data);
        },
        std::move(done));
}

std::vector<std::string> Service::briefReadFunctions() const {
    return _parts->functions.namesWith(functions::Effect::Reads);
}

bool Service::isBriefRead(std::string_view function) const {
    return _parts->functions.effectOf(function) == functions::Effect::Reads;
}

std::map<std::string, std::int64_t> Service::fetchRemoteConfig(const std::string& environmentId,
                                                               const std::string& userId) {
    (void)userId;  // every user of an environment gets the same values
    // The environment's values come first and the economy's replace them: a price stored as 500
    // but applied as 400 is answered as 400. An economy key missing from the environment is added;
    // one that is not among the built-in values stays hidden.
    auto values = _parts->remoteConfig.fetch(environmentId);
    // The economy keys are what the server applies, so the app never shows a price, minimum, bonus
    // or wait that the server would not charge, pay or keep.
    for (const auto& [key, value] : _parts->economy.values())
        if (remoteconfig::builtInValues().count(key))
            values[key] = value;
    return values;
}

std::optional<std::string> Service::readiness() {
    if (auto problem = _parts->storage->readiness())
        return problem;
    // The flag only ever goes from true to false: the disk is measured at each call until it has
    // room once, and no longer after that.
    if (_parts->diskFullAtStart.load(std::memory_order_relaxed)) {
        if (auto full = _parts->fullDisk())
            return full;
        _parts->diskFullAtStart.store(false, std::memory_order_relaxed);
    }
    return std::nullopt;
}

bool Service::readsStayLocal() const {
    return _parts->storage->readsStayLocal();
}

bool Service::writesInBackground() const {
    return _parts->storage->writesInBackground();
}

IdentityProvider& Service::identity() {
    return _parts->provider;
}
Admin& Service::admin() {
    return *_parts->admin;
}
console::Console& Service::console() {
    return *_parts->console;
}

}  // namespace backend
