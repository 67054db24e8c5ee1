/*
 * Creates console records on a borrowed SQLite connection, which must outlive them.
 */
#pragma once

#include <memory>

#include "backend/storage/ConsoleRecords.h"

namespace backend::storage {

class SqliteConnection;
std::unique_ptr<ConsoleRecords> sqliteConsoleRecords(SqliteConnection& db);

}  // namespace backend::storage
