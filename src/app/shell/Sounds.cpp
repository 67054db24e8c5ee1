#include "app/shell/Sounds.h"

#include "app/AppContext.h"
#include "engine/Engine.h"

namespace app::shell {

void PlaySound(const char* cue) {
    engine::Engine* e = engine::Engine::Current();
    if (e == nullptr)
        return;
    // The player's switch, from the app's context (an engine without one plays every cue).
    if (auto* app = dynamic_cast<app::AppContext*>(e->context()); app != nullptr && app->device.SoundMuted())
        return;
    e->PlaySound(cue);
}

}  // namespace app::shell
