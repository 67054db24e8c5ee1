// A decoration that turns its picture slowly about its own up axis, following the elapsed time; it
// rests while the engine's animations are paused.
#pragma once

#include "engine/Component.h"

namespace app::shell {

class Spin : public engine::Component {
  public:
    float speed = 40.0f;  // degrees per second

    void OnFrame() override;
    bool takesTaps() const override { return false; }
};

}  // namespace app::shell
