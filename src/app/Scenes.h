// The app's screens, registered with the engine by scene name. Each feature folder builds its own
// screens on the shared shell (shell/ShellLayout.h); this is the one place that knows all of them and
// puts features together on one screen (the survey button on the wheel screen).
#pragma once

#include "app/accounts/AccountScenes.h"
#include "app/cashout/WithdrawSceneLayout.h"
#include "app/highlow/HighLowSceneLayout.h"
#include "app/powerups/PowerupSceneLayout.h"
#include "app/referrals/ReferrerSceneLayout.h"
#include "app/wheel/MainSceneLayout.h"
#include "engine/Engine.h"

namespace app {

// Registers every screen whose layout is part of this build.
void RegisterAllScenes(engine::Engine& engine);

// "MainScene" as the app shows it: the wheel screen with the survey button.
void BuildMainSceneWithSurveys(engine::Scene& scene);
void BuildWithdrawSceneWithRecords(engine::Scene& scene);

}  // namespace app
