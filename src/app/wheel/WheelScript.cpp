#include "app/wheel/WheelScript.h"

#include <fmt/core.h>

#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"
#include "app/models/Coins.h"
#include "app/models/PlayerInfo.h"
#include "app/services/AngleCalculator.h"
#include "app/services/RewardCalculator.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "engine/Node.h"
#include "platform/Platform.h"

using Assets::Models::PlayerInfo;
using PopupType = Assets::Enums::PopupTypeEnum::PopupType;

namespace {

bool watched(WheelScript::AdResult result) {
    return result == WheelScript::AdResult::Success || result == WheelScript::AdResult::Finished;
}

// The spin's outcome, whoever ends it: the coins, to the balance and to the referrer's base.
void creditSpin(int32_t amount) {
    Assets::Models::Credit(PlayerInfo::Balance, amount);
    Assets::Models::Credit(PlayerInfo::EarnedForRef, amount);
    Assets::Services::SaveService::SaveUserData();
}

std::string winText(int32_t amount) {
    return fmt::format("You won {0} coins", amount);
}

// An ad watched for a wheel that is gone: the spin it paid for is drawn and settled at once.
void settleWithoutWheel() {
    const int32_t amount = Assets::Services::RewardCalculator().CalculateReward();
    creditSpin(amount);
    Assets::Scripts::Announcements::Post({winText(amount), PopupType::Success, 30});
}

}  // namespace

void WheelScript::OnCreate() {
    _rewardCalculator = std::make_unique<Assets::Services::RewardCalculator>();
    _angleCalculator = std::make_unique<Assets::Services::AngleCalculator>();
}

void WheelScript::OnTap() {
    if (_isSpinnig || GameHandlerScript::PopupOpen)
        return;
    // The ad result may arrive after the screen left; only a live wheel spins, but the watched ad
    // pays either way.
    auto onResult = [weak = weak_from_this()](AdResult result) {
        if (auto self = weak.lock(); self && self->attached())
            self->startSpinning(result);
        else if (watched(result))
            settleWithoutWheel();
    };
    const int32_t draw = platform::Get().random->RangeInt(1, 9);
    if (draw >= 8) {
        if (auto rewarded = GameHandlerScript::RewardedrAd())
            rewarded->ShowAd(std::move(onResult));
    } else {
        if (auto interstitial = GameHandlerScript::Interstitial())
            interstitial->ShowAd(std::move(onResult));
    }
}

void WheelScript::startSpinning(AdResult adResult) {
    if (!watched(adResult)) {
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup("Failed to load or complete an ad, please try again later", PopupType::Error,
                             30);
        return;
    }
    _isSpinnig = true;
    _amountWon = _rewardCalculator->CalculateReward();
    const double startAngle = _angleCalculator->CalculateStartAngle(_amountWon, PlayerInfo::CoinMultiplyer);
    engine::Node& wheel = node();
    wheel.angle = 0;
    wheel.Rotate(static_cast<float>(startAngle));  // keeps a start of -5 as 355
    _rotSpeed = kStartSpeed;
}

void WheelScript::OnFrame() {
    // Fixed steps per frame: the spin-down's total turn is what the start windows are chosen for.
    _rotSpeed *= kSlowDown;
    if (_rotSpeed < 1.0f && _prevRotSpeed > 0.0f) {
        _isSpinnig = false;
        _rotSpeed = 0.0f;
        creditSpin(_amountWon);
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup(winText(_amountWon), PopupType::Success, 30);
    }
    _prevRotSpeed = _rotSpeed;
    node().Rotate(_rotSpeed);
}

void WheelScript::OnDisable() {
    if (!_isSpinnig)
        return;
    _isSpinnig = false;
    _rotSpeed = 0.0f;
    _prevRotSpeed = 0.0f;
    creditSpin(_amountWon);
    Assets::Scripts::Announcements::Post({winText(_amountWon), PopupType::Success, 30});
}
