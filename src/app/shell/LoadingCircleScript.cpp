#include "app/shell/LoadingCircleScript.h"

#include "engine/Node.h"

namespace app::shell {

void LoadingCircleScript::StartSpinning() {
    if (BackgroundPanel != nullptr && BackgroundPanel->attached())
        BackgroundPanel->node().SetActive(true);
    shouldCircleSpin = true;
}

void LoadingCircleScript::StopSpinning() {
    if (BackgroundPanel != nullptr && BackgroundPanel->attached())
        BackgroundPanel->node().SetActive(false);
    shouldCircleSpin = false;
}

void LoadingCircleScript::OnFrame() {
    // A fixed step per frame, not scaled by the frame time.
    if (shouldCircleSpin)
        node().Rotate(-_rotateSpeed);
}

}  // namespace app::shell
