#include "backend/storage/SqliteSessionMemory.h"

#include <sqlite3.h>

#include <cstring>

namespace backend::storage {

SqliteSessionMemory::SqliteSessionMemory(SqliteConnection& connection) : _db(connection) {
    sqlite3* handle = _db.handle();
    // SQLite keeps this raw pointer and one hook of each kind per connection, so the object must
    // stay at its address and nothing else may set these hooks.
    sqlite3_update_hook(handle, rowChanged, this);
    sqlite3_commit_hook(handle, committing, this);
    sqlite3_rollback_hook(handle, rolledBack, this);
}

void SqliteSessionMemory::rowChanged(void* self, int, const char*, const char* table, long long) {
    auto& memory = *static_cast<SqliteSessionMemory*>(self);
    if (std::strcmp(table, "sessions") == 0 || std::strcmp(table, "users") == 0) {
        memory._known.clear();
        memory._changedHere = true;
    }
}

int SqliteSessionMemory::committing(void* self) {
    static_cast<SqliteSessionMemory*>(self)->transactionEnded();
    return 0;  // the commit goes ahead
}

void SqliteSessionMemory::rolledBack(void* self) {
    static_cast<SqliteSessionMemory*>(self)->transactionEnded();
}

void SqliteSessionMemory::transactionEnded() {
    _changedHere = false;
    _versionChecked = false;
}

void SqliteSessionMemory::forgetIfChangedElsewhere() {
    if (_versionChecked)
        return;
    _versionChecked = true;
    auto stmt = _db.prepare("PRAGMA data_version");
    std::int64_t version = stmt.step() ? stmt.integer(0) : -1;
    if (version != _dataVersion || version < 0)
        _known.clear();
    _dataVersion = version;
}

std::optional<SqliteSessionMemory::Found> SqliteSessionMemory::find(const std::string& tokenHash) {
    forgetIfChangedElsewhere();
    auto it = _known.find(tokenHash);
    if (it == _known.end())
        return std::nullopt;
    return it->second;
}

void SqliteSessionMemory::remember(const std::string& tokenHash, const Found& found) {
    // After a change in the open transaction, a row read now may yet be rolled back, so nothing is
    // remembered until it ends.
    if (_changedHere)
        return;
    if (_known.size() >= capacity)
        _known.clear();
    _known.emplace(tokenHash, found);
}

}  // namespace backend::storage
