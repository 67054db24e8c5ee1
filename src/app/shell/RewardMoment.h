// The moments around the player's coins: a win's coins fly from its popup to the balance while the
// amount counts up under it, and the top bar's badge of the active powerup with its time left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::shell {

// What a multiplier added to a wheel reward: the reward less the base it was made from (0 at x1).
int64_t WheelBonus(int32_t reward, float multiplier);
// "52 + 26 bonus (x1.5)", or empty when nothing was added.
std::string BonusBreakdown(int64_t reward, int64_t bonus, float multiplier);

class RewardMoment : public engine::Component {
  public:
    static constexpr int kFrames = 45;  // a second and a half at the app's 30 frames per second

    // From the layout: the coins that fly (hidden at rest) and the count-up's pill and text.
    std::vector<std::shared_ptr<engine::Image>> coins;
    std::shared_ptr<engine::Panel> gainPanel;
    std::shared_ptr<engine::Text> gainText;

    // Starts the moment; an amount of 0 or less ends a running one.
    void Start(int64_t amount);
    bool Running() const { return _frame >= 0; }

    void OnFrame() override;
    bool takesTaps() const override { return false; }

  private:
    void show(bool on);
    int _frame = -1;
    int64_t _amount = 0;
};

// The top bar's badge of the active powerup: "x1.5 12:34"; hidden without one.
class PowerupBadge : public engine::Component {
  public:
    std::shared_ptr<engine::Panel> pill;
    std::shared_ptr<engine::Text> text;

    void OnFrame() override;
    bool takesTaps() const override { return false; }
    // The badge's text for a multiplier and the seconds left.
    static std::string Text(float multiplier, double secondsLeft);
};

}  // namespace app::shell
