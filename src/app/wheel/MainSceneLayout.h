// "MainScene": the wheel of fortune inside the shared shell.
#pragma once

#include "engine/Scene.h"

namespace app::wheel {

void BuildMainScene(engine::Scene& scene);

}  // namespace app::wheel
