// Thin RAII wrappers over one SQLite connection and its prepared statements. Every statement binds
// its values as parameters; no caller text is ever part of the SQL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace backend::storage {

class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
    // Rewinds on scope exit, so no statement keeps a read open past its transaction.
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bindNull(int index);

    // Steps once: true while a row is available.
    bool step();
    // Steps to completion, for statements that return no rows.
    void run();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

    // Clears bindings and rewinds, so the cached statement can be used again.
    void reset();

  private:
    sqlite3* _db;
    sqlite3_stmt* _stmt;
};

class SqliteConnection {
  public:
    explicit SqliteConnection(const std::string& file);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs SQL with no parameters (schema, pragmas, transaction control).
    void exec(const char* sql);

    // A cached prepared statement, reset and ready for binding. `sql` must be a string literal:
    // the cache is keyed by its address.
    SqliteStatement prepare(const char* sql);

    std::int64_t changes() const;
    sqlite3* handle() const { return _db; }

  private:
    sqlite3* _db = nullptr;
    std::map<const char*, sqlite3_stmt*> _cache;
};

// Throws ServiceError(StorageFull) when the last failure on `db` was a full disk or quota, else
// ServiceError(Internal) naming the failed operation and SQLite's message.
[[noreturn]] void throwSqlite(sqlite3* db, const char* what);

// The last failure on `db` was a full disk or quota.
bool diskFull(sqlite3* db);

}  // namespace backend::storage
