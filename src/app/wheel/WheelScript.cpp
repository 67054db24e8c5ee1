#include "app/wheel/WheelScript.h"

#include <fmt/core.h>

#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"
#include "app/models/PlayerInfo.h"
#include "app/services/AngleCalculator.h"
#include "app/services/RewardCalculator.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "engine/Node.h"
#include "platform/Platform.h"

using Assets::Models::PlayerInfo;
using PopupType = Assets::Enums::PopupTypeEnum::PopupType;

void WheelScript::OnCreate() {
    _rewardCalculator = std::make_unique<Assets::Services::RewardCalculator>();
    _angleCalculator = std::make_unique<Assets::Services::AngleCalculator>();
}

void WheelScript::OnTap() {
    if (_isSpinnig || GameHandlerScript::PopupOpen)
        return;
    // The ad result may arrive after the screen left; only a live wheel spins.
    auto onResult = [weak = weak_from_this()](AdResult result) {
        if (auto self = weak.lock())
            self->startSpinning(result);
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
    if (adResult != AdResult::Success && adResult != AdResult::Finished) {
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
        PlayerInfo::Balance += _amountWon;
        PlayerInfo::EarnedForRef += _amountWon;
        Assets::Services::SaveService::SaveUserData();
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup(fmt::format("You won {0} coins", _amountWon), PopupType::Success, 30);
    }
    _prevRotSpeed = _rotSpeed;
    node().Rotate(_rotSpeed);
}
