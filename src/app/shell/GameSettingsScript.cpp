/*
 * Turns vertical sync off and sets the target frame rate on creation.
 */
#include "app/shell/GameSettingsScript.h"

#include "engine/Engine.h"

void GameSettingsScript::OnCreate() {
    engine::Engine& e = engine();
    e.vSync = false;
    e.targetFrameRate = kTargetFrameRate;
}
