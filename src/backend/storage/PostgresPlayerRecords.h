#pragma once

#include <memory>
#include <string>

#include "backend/storage/PlayerRecords.h"

namespace backend::storage {

class PostgresConnection;
// `player`: the locked player of a transaction in one-player mode (PostgresTransaction.h), empty
// until its session is checked; null otherwise. Then only that player's seeds and draws are
// reached, and anything else throws PostgresOutsidePlayer.
std::unique_ptr<PlayerRecords> postgresPlayerRecords(PostgresConnection& db,
                                                     const std::string* player = nullptr);

}  // namespace backend::storage
