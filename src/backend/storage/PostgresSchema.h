// The PostgreSQL schema and its migrations.
#pragma once

namespace backend::storage {

class PostgresConnection;

// Brings the database to the current schema. Safe when several server instances start at once:
// they take turns on one advisory lock, and the later ones find nothing left to do.
void migratePostgres(PostgresConnection& db);

}  // namespace backend::storage
