// The SQLite schema and its migrations, applied in order at open (PRAGMA user_version counts them).
#pragma once

namespace backend::storage {

class SqliteConnection;

void migrateSqlite(SqliteConnection& db);

}  // namespace backend::storage
