#include "backend/storage/SqliteDb.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <cerrno>
#include <mutex>

#include "backend/ServiceError.h"
#include "backend/storage/SqliteLogVfs.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

// Reads the connection's last error, so it has to run before another call on `db` replaces it.
bool diskFull(sqlite3* db) {
    if (!db)
        return false;
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff gives 10, SQLITE_IOERR.
    int primary = sqlite3_extended_errcode(db) & 0xff;
    if (primary == SQLITE_FULL)
        return true;
    // Some writes report the operating system's answer as an I/O error instead.
    int system = sqlite3_system_errno(db);
    return primary == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT);
}

bool unavailable(sqlite3* db) {
    if (!db)
        return true;
    // Locked past the busy timeout (another process holds the file), or the file or its disk
    // failing for now: a retry may succeed; a corrupt or misused database is not that.
    switch (sqlite3_extended_errcode(db) & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

void throwSqlite(sqlite3* db, const char* what) {
    if (diskFull(db))
        throw ServiceError(ErrorKind::StorageFull, storageFullMessage);
    auto message = fmt::format("storage: {} failed: {}", what, db ? sqlite3_errmsg(db) : "no connection");
    if (unavailable(db))
        throw ServiceError(ErrorKind::Unavailable, message, 1);
    throw ServiceError(ErrorKind::Internal, message);
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the view may end before the
    // statement runs. Parameter indexes start at 1, while result columns start at 0.
    if (sqlite3_bind_text64(_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        throwSqlite(_db, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK)
        throwSqlite(_db, "bind");
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (sqlite3_bind_null(_stmt, index) != SQLITE_OK)
        throwSqlite(_db, "bind");
    return *this;
}

bool SqliteStatement::step() {
    int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwSqlite(_db, "step");
}

void SqliteStatement::run() {
    // Rows, if there are any, are stepped over unread.
    while (step()) {
    }
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(_stmt, column);
}

std::string SqliteStatement::text(int column) const {
    // The text is fetched before its length because sqlite3_column_bytes then counts the UTF-8
    // form just produced. Passing the length keeps any zero bytes inside the value.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    // SQL NULL reads as an empty string; isNull tells the two apart.
    if (!data)
        return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column)));
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

SqliteStatement::~SqliteStatement() {
    // The result is ignored: it repeats the error of the last step, which step() has already
    // thrown.
    sqlite3_reset(_stmt);
}

void SqliteStatement::reset() {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
}

SqliteConnection::SqliteConnection(const std::string& file) {
    // Memory statistics take a process-wide mutex on every allocation; readers on several threads
    // would queue on it. Only possible before SQLite initialises; later calls change nothing.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // NOMUTEX drops SQLite's own lock on the connection, so two threads must not use one
    // connection at the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &_db, flags, sqliteLogVfs()) != SQLITE_OK) {
        // The message is copied first because it belongs to the handle closed next. The destructor
        // does not run when a constructor throws, so the close has to happen here.
        std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw ServiceError(ErrorKind::Internal, fmt::format("storage: cannot open {}: {}", file, message));
    }
    sqlite3_extended_result_codes(_db, 1);
    // Other connections (of this process or another) may hold the write lock for a moment.
    sqlite3_busy_timeout(_db, 10000);
    exec("PRAGMA journal_mode=WAL");
    // FULL: the WAL is synced at every commit, so an acknowledged write survives a power cut.
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
}

SqliteConnection::~SqliteConnection() {
    // Statements are finalized first; otherwise sqlite3_close_v2 would keep the connection alive
    // until the last of them is gone.
    for (auto& [sql, stmt] : _cache)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(_db);
}

void SqliteConnection::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(_db);
        sqlite3_free(error);
        if (diskFull(_db))
            throw ServiceError(ErrorKind::StorageFull, storageFullMessage);
        throw ServiceError(unavailable(_db) ? ErrorKind::Unavailable : ErrorKind::Internal,
                           fmt::format("storage: {} failed: {}", sql, message), 1);
    }
}

SqliteStatement SqliteConnection::prepare(const char* sql) {
    // Compares pointers, not text: equal SQL at two addresses gets two entries, and a reused
    // buffer would find the statement of its former content.
    auto it = _cache.find(sql);
    if (it == _cache.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            throwSqlite(_db, "prepare");
        it = _cache.emplace(sql, stmt).first;
    }
    // Objects prepared from the same literal share one statement, so preparing it again rewinds
    // one that is still being read.
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return SqliteStatement(_db, it->second);
}

std::int64_t SqliteConnection::changes() const {
    // Counts the rows of the latest completed INSERT, UPDATE or DELETE, so read it before running
    // another.
    return sqlite3_changes64(_db);
}

}  // namespace backend::storage
