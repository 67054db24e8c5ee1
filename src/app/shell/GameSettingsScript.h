// Frame-rate settings: the games move by fixed steps per frame, so their speed follows this rate. The
// player's own settings on this device are the app context's (`device`, app/shell/DeviceSettings.h).
#pragma once

#include "engine/Component.h"

namespace app::shell {

class GameSettingsScript : public engine::Component {
  public:
    static constexpr int kTargetFrameRate = 30;

    void OnCreate() override;
    bool takesTaps() const override { return false; }
};

}  // namespace app::shell
