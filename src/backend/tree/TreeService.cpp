/*
 * Runs each tree operation inside storage transactions, for players and for operators. Paths and
 * values are checked before a transaction opens, so a malformed request never starts one. Player
 * writes, immediate or in the background, meet in applyWrite, which establishes the caller, asks
 * the access rules, stores the value, compares the account with its quotas and then updates the
 * owner of a code node. Operator calls go straight to readNode and writeNode without caller, rules
 * or quotas. newKey draws from the key generator and reserves the result in storage.
 */
#include "backend/tree/TreeService.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/metrics/Events.h"
#include "backend/storage/Storage.h"
#include "backend/tree/AccessRules.h"
#include "backend/tree/JsonTree.h"
#include "backend/tree/Path.h"

namespace backend::tree {

namespace {

// Issued keys count beside leaves, so reserving keys uses up maxTreeChildren just as storing
// scalars does.
std::int64_t children(const storage::TreeUsage& usage) {
    return usage.leaves + usage.issuedKeys;
}

// Usage is signed and quotas are not: without the cap, a quota above INT64_MAX would turn negative
// in the cast and refuse every growing write.
std::int64_t bound(std::size_t quota) {
    return static_cast<std::int64_t>(std::min<std::size_t>(quota, INT64_MAX));
}

[[noreturn]] void refuseBytes(std::int64_t used, std::size_t quota) {
    metrics::quotaRefused("tree-bytes");
    throw ServiceError(
        ErrorKind::QuotaExceeded,
        fmt::format("storage quota exceeded: this account would keep {} bytes in the database, "
                    "at most {} are allowed; delete something first",
                    used, quota));
}

[[noreturn]] void refuseChildren(std::size_t quota) {
    metrics::quotaRefused("children");
    throw ServiceError(
        ErrorKind::QuotaExceeded,
        fmt::format("storage quota exceeded: this account may create at most {} entries in the "
                    "database",
                    quota));
}

}  // namespace

// Storage, limits and quotas are kept by reference, so they must outlive the service; a changed
// limit applies from the next call on.
TreeService::TreeService(storage::Storage& storage, const TreeLimits& limits, const QuotaSettings& quotas,
                         util::Clock clock)
    : _storage(storage), _limits(limits), _quotas(quotas), _clock(std::move(clock)) {}

std::optional<nlohmann::json> TreeService::read(const Authenticator& caller, const std::string& path) {
    Path p = parsePath(path, _limits);
    return _storage.read([&](storage::Transaction& tx) {
        caller(tx);  // every signed-in player reads the same
        checkRead(p);
        return readNode(tx, p);
    });
}

namespace {

// Null passes on purpose: writeNode takes it as a deletion.
void checkScalar(const nlohmann::json& scalarOrNull) {
    if (scalarOrNull.is_object() || scalarOrNull.is_array())
        throw ServiceError(ErrorKind::InvalidArgument,
                           "set takes text, a number, a Boolean or nothing; use raw JSON for objects");
}

}  // namespace

void TreeService::set(const Authenticator& caller, const std::string& path,
                      const nlohmann::json& scalarOrNull) {
    checkScalar(scalarOrNull);
    write(caller, path, scalarOrNull);
}

void TreeService::setInBackground(Authenticator caller, const std::string& path, nlohmann::json scalarOrNull,
                                  std::function<void(std::exception_ptr)> done) {
    checkScalar(scalarOrNull);
    // Faults found from here to validateValue are thrown to the caller, and `done` is not called
    // for them.
    Path p = parsePath(path, _limits);
    validateValue(p, scalarOrNull, _limits);
    // The closure owns caller, path and value because it may run after this call has returned,
    // when references to the arguments would dangle. It holds `this` as a plain pointer, so the
    // service must outlive the writes still queued.
    _storage.writeInBackground(
        [this, caller = std::move(caller), p = std::move(p),
         value = std::move(scalarOrNull)](storage::Transaction& tx) { applyWrite(tx, caller, p, value); },
        std::move(done));
}

void TreeService::setRawJson(const Authenticator& caller, const std::string& path,
                             const std::string& jsonText) {
    if (jsonText.size() > _limits.maxRawJsonBytes)
        throw ServiceError(ErrorKind::InvalidArgument,
                           fmt::format("invalid JSON: longer than {} bytes", _limits.maxRawJsonBytes));
    // With exceptions switched off, bad text yields a discarded value, which the next check turns
    // into a ServiceError.
    auto value = nlohmann::json::parse(jsonText, nullptr, false);
    if (value.is_discarded())
        throw ServiceError(ErrorKind::InvalidArgument, "invalid JSON text");
    write(caller, path, value);
}

void TreeService::write(const Authenticator& caller, const std::string& path, const nlohmann::json& value) {
    Path p = parsePath(path, _limits);
    validateValue(p, value, _limits);
    _storage.write([&](storage::Transaction& tx) { applyWrite(tx, caller, p, value); });
}

void TreeService::applyWrite(storage::Transaction& tx, const Authenticator& caller, const Path& p,
                             const nlohmann::json& value) {
    // The caller is established first because the rules, the quota and the node owner all depend
    // on its uid; checkWrite must pass before anything is stored.
    UserInfo user = caller(tx);
    WriteEffects effects = checkWrite(tx, user, p, value, _limits);
    StoredLeaves stored;
    if (!effects.confirmationOnly) {
        // Has to be read before writeNode, since growth is judged against it below.
        storage::TreeUsage before = tx.treeUsage(user.uid);
        stored = writeNode(tx, p, value, _limits, user.uid);
        // The account grew by at most what was stored, so the counts are read again only when that
        // could take it past a quota. Only growth is refused: an account over its quota (the quota
        // lowered) may still delete.
        if (before.bytes + stored.bytes > bound(_quotas.maxTreeBytes) ||
            children(before) + static_cast<std::int64_t>(stored.count) > bound(_quotas.maxTreeChildren)) {
            // With a quota of 100 bytes, 90 used and 20 stored, the estimate of 110 leads here. If
            // the write replaced 15 bytes, the account now holds 95 and passes; if it replaced
            // none, it holds 110 and is refused. The refusal comes after the write, so it relies
            // on the exception undoing the transaction.
            storage::TreeUsage after = tx.treeUsage(user.uid);
            if (after.bytes > before.bytes && after.bytes > bound(_quotas.maxTreeBytes))
                refuseBytes(after.bytes, _quotas.maxTreeBytes);
            if (children(after) > children(before) && children(after) > bound(_quotas.maxTreeChildren))
                refuseChildren(_quotas.maxTreeChildren);
        }
    }
    // Runs after the write, because hasLeaves must see its result. A confirmationOnly write leaves
    // stored.count at 0, so there hasLeaves alone decides whether the owner is cleared.
    if (effects.claimsCodeNode)
        tx.setNodeOwner(effects.codeNodePath, user.uid);
    else if (!effects.codeNodePath.empty() && stored.count == 0 && !tx.hasLeaves(effects.codeNodePath))
        tx.clearNodeOwner(effects.codeNodePath);  // an emptied code node is free again
}

std::string TreeService::newKey(const Authenticator& caller, const std::string& parentPath) {
    Path parent = parsePath(parentPath, _limits);
    // Each attempt draws a later key and reserves it in a transaction of its own; a false from
    // reserveKey leads to the next attempt, and after eight the call gives up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string key = _keys.next(_clock());
        bool fresh = _storage.write([&](storage::Transaction& tx) {
            UserInfo user = caller(tx);
            checkNewKey(parent);
            // ">=" because the new key would be one more: with a quota of 5, an account at 4 gets
            // a key and one at 5 is refused.
            if (children(tx.treeUsage(user.uid)) >= bound(_quotas.maxTreeChildren))
                refuseChildren(_quotas.maxTreeChildren);
            return tx.reserveKey(parent.text, key, user.uid);
        });
        if (fresh)
            return key;
    }
    throw ServiceError(ErrorKind::Internal, "could not issue a unique key");
}

std::optional<nlohmann::json> TreeService::adminRead(const std::string& path) {
    Path p = parsePath(path, _limits);
    return _storage.read([&](storage::Transaction& tx) { return readNode(tx, p); });
}

void TreeService::adminWrite(const std::string& path, const nlohmann::json& value) {
    Path p = parsePath(path, _limits);
    validateValue(p, value, _limits);
    // No author is passed, so the default "" applies and no account's quota is charged.
    _storage.write([&](storage::Transaction& tx) { writeNode(tx, p, value, _limits); });
}

bool TreeService::adminWriteIfAbsent(const std::string& path, const nlohmann::json& value) {
    Path p = parsePath(path, _limits);
    validateValue(p, value, _limits);
    // The test and the write share one transaction; split in two, another writer could fill the
    // path between them.
    return _storage.write([&](storage::Transaction& tx) {
        if (tx.hasLeaves(p.text))
            return false;
        writeNode(tx, p, value, _limits);
        return true;
    });
}

}  // namespace backend::tree
