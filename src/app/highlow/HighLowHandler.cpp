#include "app/highlow/HighLowHandler.h"

#include <fmt/core.h>

#include "app/ads/InterstitialAdMediation.h"
#include "app/models/PlayerInfo.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/Text.h"
#include "platform/Platform.h"

using Assets::Models::PlayerInfo;
using PopupType = Assets::Enums::PopupTypeEnum::PopupType;

namespace {

void showError(const std::string& text) {
    if (auto popup = GameHandlerScript::Popup())
        popup->ShowPopup(text, PopupType::Error, 30);
}

}  // namespace

float HighLowHandler::sliderValue() const {
    return mySlider != nullptr ? mySlider->value() : 1.0f;
}

int32_t HighLowHandler::GetBet() {
    int32_t stake = 0;
    const std::string typed = amountInputField != nullptr ? amountInputField->text : std::string();
    if (!base::parseInt32(typed, stake)) {
        showError("Please enter valid amount");
        return -1;
    }
    if (stake > PlayerInfo::Balance) {
        showError("You don't have enough coins");
        return -1;
    }
    if (stake < _lowBet) {
        showError(fmt::format("Lowest bet is {0}", _lowBet));
        return -1;
    }
    if (stake > _highBet) {
        showError(fmt::format("Highest bet is {0}", _highBet));
        return -1;
    }
    return stake;
}

void HighLowHandler::HighLowButtonClicked(int32_t type) {
    const int32_t stake = GetBet();
    if (stake == -1)
        return;
    _highLow = type;
    _bet = stake;
    if (platform::Get().random->RangeInt(1, 4) == 2) {
        if (auto interstitial = GameHandlerScript::Interstitial()) {
            interstitial->ShowAd([weak = weak_from_this()](AdResult result) {
                if (auto self = weak.lock())
                    self->startSpinning(result);
            });
            return;
        }
        // A screen without the ad controller still plays: the ad is not what the bet depends on.
    }
    startSpinning(AdResult::Success);
}

void HighLowHandler::startSpinning(AdResult /*adResult*/) {
    PlayerInfo::Balance -= _bet;
    PlayerInfo::HighLowWinnings -= _bet;
    _startNumberGeneration = true;
}

void HighLowHandler::CalculateBoarders() {
    const float q = 10000.0f / sliderValue();
    const double x = static_cast<double>(q) * 0.95;
    _upperBoader = static_cast<int32_t>(10000.0 - x);
    _lowerBoader = static_cast<int32_t>(x);
    if (descriptionText != nullptr) {
        descriptionText->text = fmt::format(
            "To win, bet Hi and get number higher than {0} or bet LO and get number lower than {1}",
            _upperBoader, _lowerBoader);
    }
}

void HighLowHandler::OnFrame() {
    if (multiplyText != nullptr)
        multiplyText->text = fmt::format("Multiply by {0}x", base::shortestFloat(sliderValue()));
    if (balance != nullptr)
        balance->text = fmt::format("{0}", PlayerInfo::Balance.get());
    CalculateBoarders();
    if (_startNumberGeneration) {
        _startNumberGeneration = false;
        _count = 0;
        roll();
    } else if (_count <= 59) {
        roll();
    } else if (_count == 60) {
        settle();
    }
}

void HighLowHandler::roll() {
    ++_count;
    if (numberText != nullptr)
        numberText->text = fmt::format("{0}", platform::Get().random->RangeInt(1000, 9998));
}

void HighLowHandler::settle() {
    _count = 61;
    const int32_t n = platform::Get().random->RangeInt(1, 9999);
    const std::string shown = fmt::format("{:04d}", n);
    if (numberText != nullptr)
        numberText->text = shown;
    if (platform::Log* log = platform::Get().log)
        log->Debug("End number : " + shown);

    const bool won = (_highLow == 0 && n < _lowerBoader) || (_highLow == 1 && n > _upperBoader);
    if (won) {
        const int32_t k = static_cast<int32_t>(sliderValue());
        const int32_t w = _bet * k;
        PlayerInfo::Balance += w;
        PlayerInfo::HighLowWinnings += w;
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup(fmt::format("You won {0}", w), PopupType::Success, 30);
    } else {
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup("Better luck next time!", PopupType::Error, 30);
    }
    Assets::Services::SaveService::SaveUserData();
}
