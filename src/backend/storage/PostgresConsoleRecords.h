/*
 * Declares the factory that wraps a borrowed PostgreSQL connection as ConsoleRecords.
 */
#pragma once

#include <memory>

#include "backend/storage/ConsoleRecords.h"

namespace backend::storage {

class PostgresConnection;
std::unique_ptr<ConsoleRecords> postgresConsoleRecords(PostgresConnection& db);

}  // namespace backend::storage
