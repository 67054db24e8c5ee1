/*
 * Keeps looked-up sessions with their accounts in maps keyed by token hash, and drops entries as
 * SQLite's hooks report changes. Callers ask find first and, on a miss, pass what they read to
 * remember. The hooks run inside SQLite while statements and commits execute, and touch the same
 * maps without a lock, so both paths need to share one thread. The commit and rollback hooks reset
 * the state that lasts for one transaction.
 */
#include "backend/storage/SqliteSessionMemory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace backend::storage {

// A capacity of 0 is raised to 1, so that makeRoom has a limit that one remembered session can
// meet.
SqliteSessionMemory::SqliteSessionMemory(SqliteConnection& connection, std::size_t capacity)
    : _db(connection), _capacity(std::max<std::size_t>(1, capacity)) {
    sqlite3* handle = _db.handle();
    sqlite3_update_hook(handle, rowChanged, this);
    sqlite3_commit_hook(handle, committing, this);
    sqlite3_rollback_hook(handle, rolledBack, this);
}

void SqliteSessionMemory::rowChanged(void* self, int, const char*, const char* table, long long rowid) {
    auto& memory = *static_cast<SqliteSessionMemory*>(self);
    if (std::strcmp(table, "sessions") == 0) {
        memory.forgetSession(rowid);
        memory._sessionsChangedHere.insert(rowid);
    } else if (std::strcmp(table, "users") == 0) {
        memory.forgetUser(rowid);
        memory._usersChangedHere.insert(rowid);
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
    _sessionsChangedHere.clear();
    _usersChangedHere.clear();
    _versionChecked = false;
}

void SqliteSessionMemory::forgetIfChangedElsewhere() {
    if (_versionChecked)
        return;
    _versionChecked = true;
    // SQLite leaves this number alone for the connection's own commits and moves it for those of
    // other connections, so the writer's own work does not empty the memory. A version that cannot
    // be read counts as -1 and forgets everything.
    auto stmt = _db.prepare("PRAGMA data_version");
    std::int64_t version = stmt.step() ? stmt.integer(0) : -1;
    if (version != _dataVersion || version < 0)
        forgetAll();
    _dataVersion = version;
}

void SqliteSessionMemory::forgetAll() {
    _known.clear();
    _bySession.clear();
    _byUser.clear();
    _clock.clear();
}

void SqliteSessionMemory::forget(const std::string& tokenHash) {
    auto it = _known.find(tokenHash);
    if (it == _known.end())
        return;
    _bySession.erase(it->second.sessionRowid);
    auto [from, to] = _byUser.equal_range(it->second.userRowid);
    for (auto u = from; u != to; ++u) {
        if (u->second == tokenHash) {
            _byUser.erase(u);
            break;
        }
    }
    _known.erase(it);  // its place on the clock goes when the clock reaches it
}

void SqliteSessionMemory::forgetSession(std::int64_t rowid) {
    if (auto it = _bySession.find(rowid); it != _bySession.end()) {
        // A copy, because forget erases the map entry that holds this string while still using it.
        const std::string hash = it->second;
        forget(hash);
    }
}

void SqliteSessionMemory::forgetUser(std::int64_t rowid) {
    // Collected first: forget erases from _byUser, which would invalidate the iterators of this
    // range.
    std::vector<std::string> hashes;
    auto [from, to] = _byUser.equal_range(rowid);
    for (auto u = from; u != to; ++u)
        hashes.push_back(u->second);
    for (const auto& hash : hashes)
        forget(hash);
}

std::optional<SqliteSessionMemory::Found> SqliteSessionMemory::find(const std::string& tokenHash) {
    forgetIfChangedElsewhere();
    auto it = _known.find(tokenHash);
    if (it == _known.end())
        return std::nullopt;
    it->second.lookedUp = true;
    return it->second.found;
}

void SqliteSessionMemory::makeRoom() {
    // Places of forgotten sessions pile up on the clock; past twice the capacity it starts over.
    if (_clock.size() > 2 * _capacity) {
        _clock.clear();
        for (auto& [hash, entry] : _known) {
            entry.place = ++_nextPlace;
            _clock.emplace_back(hash, entry.place);
        }
    }
    while (_known.size() >= _capacity && !_clock.empty()) {
        auto [hash, place] = std::move(_clock.front());
        _clock.pop_front();
        auto it = _known.find(hash);
        if (it == _known.end() || it->second.place != place)
            continue;
        // With capacity 2, A looked up and B not, a third session clears A's bit and moves A
        // behind B; then B comes up with its bit clear and goes.
        if (it->second.lookedUp) {
            it->second.lookedUp = false;
            it->second.place = ++_nextPlace;
            _clock.emplace_back(std::move(hash), it->second.place);
            continue;
        }
        forget(hash);
    }
}

void SqliteSessionMemory::remember(const std::string& tokenHash, const Found& found,
                                   std::int64_t sessionRowid, std::int64_t userRowid) {
    if (_sessionsChangedHere.count(sessionRowid) != 0 || _usersChangedHere.count(userRowid) != 0)
        return;
    // Clears an older entry of this hash from all three maps; emplace below would otherwise keep
    // the old one.
    forget(tokenHash);
    makeRoom();
    const std::uint64_t place = ++_nextPlace;
    _known.emplace(tokenHash, Entry{found, sessionRowid, userRowid, false, place});
    _bySession[sessionRowid] = tokenHash;
    _byUser.emplace(userRowid, tokenHash);
    _clock.emplace_back(tokenHash, place);
}

}  // namespace backend::storage
