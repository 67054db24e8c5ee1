// "PowerupScene": the coin-multiplier store inside the shared shell.
#pragma once

#include "engine/Scene.h"

void BuildPowerupScene(engine::Scene& scene);
