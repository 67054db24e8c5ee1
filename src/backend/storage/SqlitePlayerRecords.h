/*
 * Declares the factory for a PlayerRecords that works over a borrowed SQLite connection.
 */
#pragma once

#include <memory>

#include "backend/storage/PlayerRecords.h"

namespace backend::storage {

class SqliteConnection;
std::unique_ptr<PlayerRecords> sqlitePlayerRecords(SqliteConnection& db);

}  // namespace backend::storage
