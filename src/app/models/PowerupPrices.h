// What the powerup store sells. Its prices are the player state's economy
// (app::models::EconomySettings::powerupPrices): the remote settings set them.
#pragma once

#include "rules/Powerups.h"

namespace app::models {

struct PowerupPrices {
    PowerupPrices() = delete;

    // The multipliers on sale (1 is the one without a powerup); any other value in a record is not
    // one the player can have bought.
    static bool IsSoldMultiplier(float m) {
        return m == 1.0f || rules::powerups::kindOf(m) != rules::powerups::Kind::None;
    }
};

}  // namespace app::models
