/*
 * Turns its node in proportion to the time each frame took.
 */
#include "app/shell/Spin.h"

#include "engine/Engine.h"

void Spin::OnFrame() {
    node().RotateAboutUp(speed * static_cast<float>(engine().deltaTime()));
}
