// "HighLowScene": the High-Low game inside the shared shell.
#pragma once

#include "engine/Scene.h"

namespace app::highlow {

void BuildHighLowScene(engine::Scene& scene);

}  // namespace app::highlow
