#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/storage/PlayerRecords.h"

namespace backend::storage {

class PostgresConnection;

// What a transaction in one-player mode (PostgresTransaction.h) knows of its player: only that
// player's seeds and draws are reached, and anything else throws PostgresOutsidePlayer.
struct PostgresPlayer {
    std::string uid;  // empty until the session is checked
    bool seedRead = false;
    std::optional<DrawSeedRow> seed;  // the active seed, read under the lock and kept up to date
};

// `player`: set in one-player mode.
std::unique_ptr<PlayerRecords> postgresPlayerRecords(PostgresConnection& db,
                                                     PostgresPlayer* player = nullptr);

}  // namespace backend::storage
