// "HighLowScene": the High-Low game inside the shared shell.
#pragma once

#include "engine/Scene.h"

void BuildHighLowScene(engine::Scene& scene);
