#include "app/shell/Sounds.h"

#include "app/shell/GameSettingsScript.h"
#include "engine/Engine.h"

namespace Assets::Scripts {

void PlaySound(const char* cue) {
    engine::Engine* e = engine::Engine::Current();
    if (e == nullptr || GameSettingsScript::SoundMuted())
        return;
    e->PlaySound(cue);
}

}  // namespace Assets::Scripts
