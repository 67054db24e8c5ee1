#include "app/shell/Spin.h"

#include "engine/Engine.h"

namespace app::shell {

void Spin::OnFrame() {
    // A decoration turns only while someone looks: a still window costs next to nothing to show.
    if (engine().animationsPaused)
        return;
    node().RotateAboutUp(speed * static_cast<float>(engine().deltaTime()));
}

}  // namespace app::shell
