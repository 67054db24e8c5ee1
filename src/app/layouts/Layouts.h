// The app's screen layouts, registered with the engine by scene name. Each screen's layout lives in a
// file of its own (MainSceneLayout.cpp, ...) and builds on the shared shell of ShellLayout.h.
#pragma once

#include "engine/Engine.h"

// Registers every screen whose layout is part of this build.
void RegisterAllScenes(engine::Engine& engine);

void BuildMainScene(engine::Scene& scene);
void BuildHighLowScene(engine::Scene& scene);
void BuildPowerupScene(engine::Scene& scene);
void BuildAuthenticationScene(engine::Scene& scene);
void BuildLoginScene(engine::Scene& scene);
void BuildReferrerScene(engine::Scene& scene);
void BuildWithdrawScene(engine::Scene& scene);
