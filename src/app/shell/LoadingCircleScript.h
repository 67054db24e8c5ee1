// The loading indicator: a picture that turns by a fixed step every frame over a blocking background,
// shown while a backend operation is under way.
#pragma once

#include <memory>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::shell {

class LoadingCircleScript : public engine::Component {
  public:
    // Shown while the indicator runs; blocks taps to the screen below. From the layout.
    std::shared_ptr<engine::Panel> BackgroundPanel;
    bool shouldCircleSpin = false;

    void StartSpinning();
    void StopSpinning();

    void OnFrame() override;
    bool takesTaps() const override { return false; }

  private:
    float _rotateSpeed = -200.0f;  // the picture turns by minus this many degrees per frame
};

}  // namespace app::shell
