#include "app/highlow/HighLowHandler.h"

#include <fmt/core.h>

#include "app/ads/InterstitialAdMediation.h"
#include "app/models/Coins.h"
#include "app/models/PlayerInfo.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/Text.h"
#include "platform/Platform.h"

using Assets::Models::PlayerInfo;
using PopupType = HighLowHandler::PopupType;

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
    switch (rules::highlow::checkStake(stake, PlayerInfo::Balance)) {
        case rules::highlow::StakeCheck::NotEnoughCoins:
            showError("You don't have enough coins");
            return -1;
        case rules::highlow::StakeCheck::BelowLowest:
            showError(fmt::format("Lowest bet is {0}", _lowBet));
            return -1;
        case rules::highlow::StakeCheck::AboveHighest:
            showError(fmt::format("Highest bet is {0}", _highBet));
            return -1;
        case rules::highlow::StakeCheck::Ok:
            break;
    }
    return stake;
}

void HighLowHandler::HighLowButtonClicked(int32_t type) {
    // A second press would take a second stake for a bet that can settle only once.
    if (_waitingForAd || IsRolling())
        return;
    const int32_t stake = GetBet();
    if (stake == -1)
        return;
    _highLow = type;
    _bet = stake;
    if (platform::Get().random->RangeInt(1, 4) == 2) {
        if (auto interstitial = GameHandlerScript::Interstitial()) {
            _waitingForAd = true;
            // A screen gone by the time the ad ends took no stake, so nothing is owed.
            interstitial->ShowAd([weak = weak_from_this()](AdResult result) {
                if (auto self = weak.lock(); self && self->attached())
                    self->startSpinning(result);
            });
            return;
        }
        // A screen without the ad controller still plays: the ad is not what the bet depends on.
    }
    startSpinning(AdResult::Success);
}

void HighLowHandler::startSpinning(AdResult /*adResult*/) {
    _waitingForAd = false;
    Assets::Models::AddCoins(PlayerInfo::Balance, -static_cast<int64_t>(_bet));
    Assets::Models::AddCoins(PlayerInfo::HighLowWinnings, -static_cast<int64_t>(_bet));
    _startNumberGeneration = true;
}

void HighLowHandler::CalculateBoarders() {
    const rules::highlow::Borders borders = rules::highlow::borders(sliderValue());
    _upperBoader = borders.upper;
    _lowerBoader = borders.lower;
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
        const Result result = settle();
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowPopup(result.text, result.type, 30);
    }
}

void HighLowHandler::OnDisable() {
    _waitingForAd = false;
    if (!IsRolling())
        return;
    _startNumberGeneration = false;
    Result result = settle();
    Assets::Scripts::Announcements::Post({std::move(result.text), result.type, 30});
}

void HighLowHandler::roll() {
    ++_count;
    if (numberText != nullptr)
        numberText->text = fmt::format("{0}", platform::Get().random->RangeInt(1000, 9998));
}

HighLowHandler::Result HighLowHandler::settle() {
    _count = 61;
    // Leaving mid-roll settles against the borders of the slider as it is then.
    CalculateBoarders();
    const int32_t n = platform::Get().random->RangeInt(1, 9999);
    const std::string shown = fmt::format("{:04d}", n);
    if (numberText != nullptr)
        numberText->text = shown;
    if (platform::Log* log = platform::Get().log)
        log->Debug("End number : " + shown);

    const bool won = rules::highlow::wins(_highLow, n, {_upperBoader, _lowerBoader});
    Result result{"Better luck next time!", PopupType::Error};
    if (won) {
        const int32_t w = rules::highlow::payout(_bet, sliderValue());
        Assets::Models::Credit(PlayerInfo::Balance, w);
        Assets::Models::AddCoins(PlayerInfo::HighLowWinnings, w);
        result = {fmt::format("You won {0}", w), PopupType::Success};
    }
    Assets::Services::SaveService::SaveUserData();
    return result;
}
