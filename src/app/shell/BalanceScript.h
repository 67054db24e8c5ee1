// Keeps the text label it is attached to showing the player's balance, with thousands separators.
#pragma once

#include <memory>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::shell {

class BalanceScript : public engine::Component {
  public:
    std::shared_ptr<engine::Text> balanceText;

    void OnCreate() override;
    void OnFrame() override;
    bool takesTaps() const override { return false; }
};

}  // namespace app::shell
