// The wheel of fortune: a tap asks an ad controller for an ad; the watched ad's completion token buys
// a spin from the server, which draws the reward (with the multiplier it holds) and credits it. The
// wheel is then placed at a start angle chosen for that reward and the fixed spin-down brings it to
// rest on the reward's band, where the win is shown and the server's wallet takes effect on screen.
// A spin the server made always reaches the player: one whose screen closes, or whose reply arrives
// after the wheel is gone, is announced on the next screen.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/enums/Enums.h"
#include "app/interfaces/IAngleCalculator.h"
#include "engine/Component.h"
#include "platform/Backend.h"

namespace app::wheel {

class WheelScript : public engine::Component, public std::enable_shared_from_this<WheelScript> {
  public:
    using AdResult = app::enums::AdResultEnum::AdResult;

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
    // A watched ad whose spin got no answer (the connection dropped): its token and operation id are
    // kept and asked again once the network is back and no popup is open.
    bool HasUnspentAd() const { return !_unspent.empty(); }

    static constexpr const char* kSpinWaitsForConnection =
        "The connection dropped before your spin. The wheel spins for your ad once the connection is back";
    static constexpr const char* kSpinExpired =
        "The connection came back too late: the ad you watched can no longer pay for a spin. Please watch "
        "another";

  private:
    // The ad's outcome: a watched ad's token is exchanged for a spin.
    void adFinished(AdResult adResult, const std::string& token);
    // Asks the server for the spin of `data` (the token and its operation id); `again` for an
    // unspent ad's second try.
    void askForSpin(std::map<std::string, platform::FunctionValue> data, bool again);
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
    std::map<std::string, platform::FunctionValue> _unspent;  // empty, or the spin to ask again for
    std::unique_ptr<app::interfaces::IAngleCalculator> _angleCalculator;
};

}  // namespace app::wheel
