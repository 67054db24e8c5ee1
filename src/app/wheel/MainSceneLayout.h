// "MainScene": the wheel of fortune inside the shared shell.
#pragma once

#include "engine/Scene.h"

void BuildMainScene(engine::Scene& scene);
