/*
 * Creates the PostgreSQL-backed player records; the connection must outlive them.
 */
#pragma once

#include <memory>

#include "backend/storage/PlayerRecords.h"

namespace backend::storage {

class PostgresConnection;
std::unique_ptr<PlayerRecords> postgresPlayerRecords(PostgresConnection& db);

}  // namespace backend::storage
