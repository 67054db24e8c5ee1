/*
 * Turns the configured databaseUrl into an open storage engine and holds the base-class behaviour
 * that does not depend on an engine. sqliteFileOf classifies the address and openStorage acts on
 * its answer: a path means SQLite, nothing means PostgreSQL, and an unsupported address throws
 * before any engine is opened.
 */
#include "backend/storage/Storage.h"

#include "backend/ServiceConfig.h"
#include "backend/ServiceError.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace backend::storage {

const char* const storageFullMessage =
    "the server's storage is full: writes are refused until there is room again; reads still work";

// write() calls this before it starts the transaction, so a refused write does not run its body.
void Storage::refuseWriteWhileReadOnly() {
    if (ReadOnlyScope::active())
        throw std::logic_error("storage: a write inside a call that is registered as read-only");
}

// An engine whose writesInBackground() answers true must override this; here neither callback is
// run.
void Storage::writeInBackground(std::function<void(Transaction&)>, std::function<void(std::exception_ptr)>) {
    throw std::logic_error("storage: this engine does not write in the background");
}

std::optional<std::string> Storage::readiness() {
    try {
        // The value is dropped: a missing setting still counts as ready, only an exception does
        // not.
        read([](Transaction& tx) { tx.setting("readiness-probe"); });
        return std::nullopt;
    } catch (const std::exception& e) {
        // The details name files and servers: the operator's log has them, the probe a summary.
        spdlog::warn("readiness: storage does not answer: {}", e.what());
    } catch (...) {
        spdlog::warn("readiness: storage does not answer");
    }
    return "storage does not answer";
}

std::optional<std::filesystem::path> sqliteFileOf(const ServiceConfig& config) {
    const std::string& url = config.databaseUrl;
    if (url.empty())
        return config.dataDir / "backend.sqlite3";
    constexpr std::string_view sqlitePrefix = "sqlite:";
    // rfind from position 0 can match only at the start, so this tests the prefix:
    // sqlite:data/x.db gives data/x.db.
    if (url.rfind(sqlitePrefix, 0) == 0)
        return std::filesystem::path(url.substr(sqlitePrefix.size()));
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return std::nullopt;
    throw ServiceError(ErrorKind::InvalidArgument,
                       "databaseUrl: unsupported storage (sqlite:<file> or postgresql://...)");
}

std::unique_ptr<Storage> openStorage(const ServiceConfig& config) {
    if (auto file = sqliteFileOf(config))
        return openSqliteStorage(file->string(), config.connections);
    return openPostgresStorage(config.databaseUrl, config.connections);
}

}  // namespace backend::storage
