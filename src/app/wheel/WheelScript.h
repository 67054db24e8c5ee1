// The wheel of fortune: a tap asks an ad controller for an ad, a watched ad starts a spin whose reward
// and start angle are drawn up front, and the fixed spin-down brings the wheel to rest on the drawn
// reward's band, where the reward is credited, saved and announced. A watched ad always pays: a spin
// whose screen closes, or an ad that ends after the wheel is gone, is settled without the wheel.
#pragma once

#include <cstdint>
#include <memory>

#include "app/enums/Enums.h"
#include "app/interfaces/IAngleCalculator.h"
#include "app/interfaces/IRewardCalculator.h"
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
    // A spin under way when the screen leaves is settled there and then: its coins are credited and
    // saved, and the win is announced on the next screen.
    void OnDisable() override;

    bool IsSpinning() const { return _isSpinnig; }

  private:
    void startSpinning(AdResult adResult);

    bool _isSpinnig = false;
    float _rotSpeed = 0.0f;
    float _prevRotSpeed = 0.0f;
    int32_t _amountWon = 0;
    std::unique_ptr<Assets::Interfaces::IRewardCalculator> _rewardCalculator;
    std::unique_ptr<Assets::Interfaces::IAngleCalculator> _angleCalculator;
};
