// What the storage writer remembers of the sessions it has looked up. Nearly every write is a
// signed-in player's, and finding the session and its account took a sixth of the one writer's
// time; a player seen once is known from memory until something changes.
//
// All of it is forgotten whenever a session or an account changes: SQLite reports every row a
// statement or trigger of the writer's connection changes in those tables (both have rowids, which
// the report needs), and another process's commit shows in the database's data version, checked
// once per transaction. A lookup made after its own transaction changed a session or an account
// is not kept: that transaction may yet be rolled back. So what is remembered is always committed
// and current.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "backend/storage/SqliteDb.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

class SqliteSessionMemory {
  public:
    using Found = std::pair<SessionRow, UserRow>;

    // Takes over SQLite's update, commit and rollback hooks of `connection`; they point here, so no
    // statement may run on the connection once this is gone. Writer thread only.
    explicit SqliteSessionMemory(SqliteConnection& connection);
    SqliteSessionMemory(const SqliteSessionMemory&) = delete;
    SqliteSessionMemory& operator=(const SqliteSessionMemory&) = delete;

    // Inside a transaction of the connection.
    std::optional<Found> find(const std::string& tokenHash);
    void remember(const std::string& tokenHash, const Found& found);

  private:
    static constexpr std::size_t capacity = 8192;  // a few MiB; beyond it all is forgotten and found again
    static void rowChanged(void* self, int operation, const char* database, const char* table,
                           long long rowid);
    static int committing(void* self);
    static void rolledBack(void* self);
    void transactionEnded();
    void forgetIfChangedElsewhere();

    SqliteConnection& _db;
    std::unordered_map<std::string, Found> _known;
    bool _changedHere = false;     // this transaction changed a session or an account
    bool _versionChecked = false;  // the data version was compared in this transaction
    std::int64_t _dataVersion = -1;
};

}  // namespace backend::storage
