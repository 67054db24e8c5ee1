// The powerup store: coin multipliers (x1.1, x1.5, x2) bought with coins for a limited time. A purchase
// asks for confirmation and is then the server's (buyPowerup): it checks and takes the price and holds
// the multiplier and its end, replacing any active powerup; its wallet sets the powerup on the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/enums/Enums.h"
#include "base/DateTime.h"
#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::powerups {

class PowerupHandlerScript : public engine::Component,
                             public std::enable_shared_from_this<PowerupHandlerScript> {
  public:
    using PowerupType = app::enums::PowerupEnum::PowerupType;

    // Parts of the layout.
    std::shared_ptr<engine::Text> bonusCoinText;
    std::shared_ptr<engine::Text> multiplier11CostText;
    std::shared_ptr<engine::Text> multiplier15CostText;
    std::shared_ptr<engine::Text> multiplier20CostText;

    // Buy buttons: k is 1.1, 1.5 or 2.
    void ConfirmPowerupPurchase(float k);
    // The confirmation popup's callback: asks the server; its refusal shows as an error popup.
    void AppplyMultiplPowerupy();

    void OnCreate() override;
    void OnFrame() override;
    bool takesTaps() const override { return false; }

    // From the confirmed purchase until the server's answer.
    bool IsBuying() const { return _buying; }

    // The status line's time text for a remaining time in seconds: "mm:ss", minutes as wide as needed.
    static std::string TimeText(float seconds);

  private:
    bool checkIfEnoughBalance(float multiplier);
    static PowerupType getPowerupType(float k);
    float secondsUntilPowerupEnds() const;

    int32_t _currentMultiplierPrice = 0;
    float _currentMultiplierX = 0.0f;
    float _timeRemaining = 0.0f;
    base::DateTime _countedEnd = base::DateTime::MinValue();  // the powerup end _timeRemaining counts to
    bool _buying = false;                                     // a purchase is with the server
};

}  // namespace app::powerups
