#pragma once

#include <memory>
#include <vector>

#include "backend/storage/PlayerRecords.h"

namespace backend::storage {

class SqliteConnection;
std::unique_ptr<PlayerRecords> sqlitePlayerRecords(SqliteConnection& db);

// The statements behind a player's export and erasure that look at or remove the player's own rows,
// each with one parameter (?1): the account's uid, or for the payout events a decision's id.
std::vector<const char*> sqlitePlayerStatements();

}  // namespace backend::storage
