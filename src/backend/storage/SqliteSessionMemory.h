// What the storage writer remembers of the sessions it has looked up. Nearly every write is a
// signed-in player's, and finding the session and its account took a sixth of the one writer's
// time; a player seen once is known from memory until something changes.
//
// What a change touches is forgotten: SQLite reports every row a statement or trigger of the
// writer's connection changes in the sessions and users tables, with its rowid (both tables have
// rowids, which the report needs), so a changed session is forgotten, and a changed account takes
// every remembered session of its own with it; a session made for someone else changes nothing
// remembered. Another process's commit shows in the database's data version, checked once per
// transaction, and then everything is forgotten. A lookup is not kept when its transaction changed
// the rows it read: that transaction may yet be rolled back. So what is remembered is always
// committed and current.
//
// Beyond `capacity` sessions, the one least lately looked up goes (a clock: each entry has a bit set
// by its lookups; the oldest with the bit clear goes, the others get a second round).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "backend/storage/SqliteDb.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

class SqliteSessionMemory {
  public:
    using Found = std::pair<SessionRow, UserRow>;
    // Enough for every session of a few hundred thousand players at some 500 bytes each.
    static constexpr std::size_t defaultCapacity = 1 << 18;

    // Takes over SQLite's update, commit and rollback hooks of `connection`; they point here, so no
    // statement may run on the connection once this is gone. Writer thread only.
    explicit SqliteSessionMemory(SqliteConnection& connection, std::size_t capacity = defaultCapacity);
    SqliteSessionMemory(const SqliteSessionMemory&) = delete;
    SqliteSessionMemory& operator=(const SqliteSessionMemory&) = delete;

    // Inside a transaction of the connection.
    std::optional<Found> find(const std::string& tokenHash);
    // `sessionRowid` and `userRowid` are the rowids of the rows `found` was read from.
    void remember(const std::string& tokenHash, const Found& found, std::int64_t sessionRowid,
                  std::int64_t userRowid);
    std::size_t size() const { return _known.size(); }

  private:
    struct Entry {
        Found found;
        std::int64_t sessionRowid = 0;
        std::int64_t userRowid = 0;
        bool lookedUp = false;    // since the clock last passed it
        std::uint64_t place = 0;  // its latest place on the clock; older places of its hash are stale
    };

    static void rowChanged(void* self, int operation, const char* database, const char* table,
                           long long rowid);
    static int committing(void* self);
    static void rolledBack(void* self);
    void transactionEnded();
    void forgetIfChangedElsewhere();
    void forgetAll();
    void forget(const std::string& tokenHash);
    void forgetSession(std::int64_t rowid);
    void forgetUser(std::int64_t rowid);
    void makeRoom();

    SqliteConnection& _db;
    const std::size_t _capacity;
    std::unordered_map<std::string, Entry> _known;
    std::unordered_map<std::int64_t, std::string> _bySession;    // session rowid -> token hash
    std::unordered_multimap<std::int64_t, std::string> _byUser;  // user rowid -> token hashes
    std::deque<std::pair<std::string, std::uint64_t>> _clock;    // (token hash, place), oldest first
    std::uint64_t _nextPlace = 0;
    std::unordered_set<std::int64_t> _sessionsChangedHere, _usersChangedHere;  // in this transaction
    bool _versionChecked = false;  // the data version was compared in this transaction
    std::int64_t _dataVersion = -1;
};

}  // namespace backend::storage
