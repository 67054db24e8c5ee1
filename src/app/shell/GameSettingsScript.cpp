/*
 * Turns vertical sync off and sets the engine's target to the fixed rate.
 */
#include "app/shell/GameSettingsScript.h"

#include "engine/Engine.h"

namespace app::shell {

void GameSettingsScript::OnCreate() {
    engine::Engine& e = engine();
    e.vSync = false;
    e.targetFrameRate = kTargetFrameRate;
}

}  // namespace app::shell
