// The wheel of fortune: a tap asks an ad controller for an ad; the watched ad's completion token buys
// a spin from the server, which draws the reward (with the multiplier it holds) and credits it. The
// wheel is then placed at a start angle chosen for that reward and the fixed spin-down brings it to
// rest on the reward's band, where the win is shown and the server's wallet takes effect on screen.
// A spin the server made always reaches the player: one whose screen closes, or whose reply arrives
// after the wheel is gone, is announced on the next screen.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/enums/Enums.h"
#include "app/interfaces/IAngleCalculator.h"
#include "engine/Component.h"

class WheelScript : public engine::Component, public std::enable_shared_from_this<WheelScript> {
  public:
    using AdResult = Assets::Enums::AdResultEnum::AdResult;

    // Degrees per frame at the start of a spin, and the per-frame slow-down factor.
    static constexpr float kStartSpeed = 100.0f;
    static constexpr float kSlowDown = 0.95f;

    void OnCreate() override;
    void OnTap() override;
    void OnFrame() override;
    // A spin under way when the screen leaves is settled there and then: the server's wallet takes
    // effect, and the win is announced on the next screen.
    void OnDisable() override;

    bool IsSpinning() const { return _isSpinnig; }
    // From the watched ad until the server's answer about the spin.
    bool IsAskingForASpin() const { return _askingForSpin; }

  private:
    // The ad's outcome: a watched ad's token is exchanged for a spin.
    void adFinished(AdResult adResult, const std::string& token);
    // The server's spin: the wheel turns down to `reward`; `reply` takes effect when it stops.
    void startSpinning(int32_t reward, float multiplier, nlohmann::json reply);
    void showAdFailure();
    void settle();

    bool _isSpinnig = false;
    bool _askingForSpin = false;
    float _rotSpeed = 0.0f;
    float _prevRotSpeed = 0.0f;
    int32_t _amountWon = 0;
    nlohmann::json _spinReply;  // the server's reply of the spin under way, its wallet not yet shown
    std::unique_ptr<Assets::Interfaces::IAngleCalculator> _angleCalculator;
};
