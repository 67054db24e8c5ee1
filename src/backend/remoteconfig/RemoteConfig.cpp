/*
 * Validates names, then reads or writes an environment's integers in one storage transaction per
 * call. Reads store nothing: for an empty environment fetch answers the built-in values, while
 * stored answers an empty map. Both writers go through seedIn, so the built-in set is laid down
 * before an operator's own value.
 */
#include "backend/remoteconfig/RemoteConfig.h"

#include "backend/ServiceError.h"
#include "backend/storage/Storage.h"

namespace backend::remoteconfig {

namespace {

void checkEnvironment(const std::string& id) {
    bool ok = !id.empty() && id.size() <= 64;
    // Unsigned because std::isalnum is undefined for negative char values, which bytes above 127
    // can be.
    for (unsigned char c : id)
        ok = ok && (std::isalnum(c) || c == '-' || c == '_');
    if (!ok)
        throw ServiceError(ErrorKind::InvalidArgument,
                           "invalid environment identifier: 1 to 64 letters, digits, '-' or '_'");
}

void checkKey(const std::string& key) {
    bool ok = !key.empty() && key.size() <= 64;
    for (unsigned char c : key)
        ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok)
        throw ServiceError(ErrorKind::InvalidArgument, "invalid key: 1 to 64 of A-Z, 0-9 and '_'");
}

void seedIn(storage::Transaction& tx, const std::string& environmentId) {
    // A single stored value skips the seeding, so seeding again at a later start keeps what
    // operators changed.
    if (!tx.remoteValues(environmentId).empty())
        return;
    for (const auto& [key, value] : builtInValues())
        tx.setRemoteValue(environmentId, key, value);
}

}  // namespace

const std::map<std::string, std::int64_t>& builtInValues() {
    static const std::map<std::string, std::int64_t> values = {
        {"MINIMUM_WITHDRAW", 10000},   {"MULTIPLIER_11_COST", 200},      {"MULTIPLIER_15_COST", 1000},
        {"MULTIPLIER_20_COST", 2000},  {"POWERUP_DURATION_MINUTES", 60}, {"CASHOUT_WAIT_DURATION_DAYS", 3},
        {"REFERRED_BONUS_COINS", 500}, {"REFERRER_BONUS_COINS", 300},
    };
    return values;
}

void RemoteConfig::seed(const std::vector<std::string>& environments) {
    // Every name is checked before the transaction opens, so one bad name leaves all environments
    // unwritten.
    for (const auto& env : environments)
        checkEnvironment(env);
    _storage.write([&](storage::Transaction& tx) {
        for (const auto& env : environments)
            seedIn(tx, env);
    });
}

std::map<std::string, std::int64_t> RemoteConfig::fetch(const std::string& environmentId) {
    checkEnvironment(environmentId);
    auto values = _storage.read([&](storage::Transaction& tx) { return tx.remoteValues(environmentId); });
    // All or nothing: a stored set is not filled up key by key from the built-in one.
    return values.empty() ? builtInValues() : values;
}

std::map<std::string, std::int64_t> RemoteConfig::stored(const std::string& environmentId) {
    checkEnvironment(environmentId);
    return _storage.read([&](storage::Transaction& tx) { return tx.remoteValues(environmentId); });
}

void RemoteConfig::setValue(const std::string& environmentId, const std::string& key, std::int64_t value) {
    checkEnvironment(environmentId);
    checkKey(key);
    _storage.write([&](storage::Transaction& tx) {
        // Must precede the write: with the new key already stored, seedIn would return early and
        // fetch would answer that key alone.
        seedIn(tx, environmentId);
        tx.setRemoteValue(environmentId, key, value);
    });
}

}  // namespace backend::remoteconfig
