// Help beside the High-Low stake: the allowed range as the field's hint, the ½ and Max chips, and a
// preview of what a win pays and how likely it is at the multiplier chosen (from the game's rules).
// It only fills the field and labels; the bet's own checks and popups stay the controller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::highlow {

class StakeHelper : public engine::Component {
  public:
    // From the layout.
    std::shared_ptr<engine::InputField> stakeField;
    std::shared_ptr<engine::Slider> multiplierSlider;
    std::shared_ptr<engine::Text> previewText;

    void OnFrame() override;
    bool takesTaps() const override { return false; }

    // Chips: half the stake typed (or of the largest allowed when none is), and the largest allowed.
    // Neither goes below the lowest stake.
    void Half();
    void Max();

    // The texts, for a balance, a typed stake and a multiplier.
    static std::string Hint(int64_t balance);
    static std::string Preview(const std::string& typed, int64_t balance, float multiplier);

  private:
    static int64_t largestAllowed(int64_t balance);
};

}  // namespace app::highlow
