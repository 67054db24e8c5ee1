// "PowerupScene": the coin-multiplier store inside the shared shell.
#pragma once

#include "engine/Scene.h"

namespace app::powerups {

void BuildPowerupScene(engine::Scene& scene);

}  // namespace app::powerups
