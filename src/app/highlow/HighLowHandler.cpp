/*
 * Takes one bet from the button press to its result. A press checks the stake, may wait for an
 * interstitial, and then sends the bet to the server. The stored answer starts a roll counted in
 * OnFrame, and settle() ends the roll by applying the wallet in that answer. The two flags and
 * IsRolling() mark these phases, and together they hold off further presses. The ad and server
 * callbacks keep only a weak pointer, because the screen may close before they run.
 */
#include "app/highlow/HighLowHandler.h"

#include <fmt/core.h>

#include "app/AppContext.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/models/Coins.h"
#include "app/services/CoinServer.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/Sounds.h"
#include "base/Text.h"
#include "platform/Platform.h"

using app::shell::GameHandlerScript;

namespace app::highlow {

using app::services::CoinServer;
using PopupType = HighLowHandler::PopupType;

namespace {

void showError(const std::string& text) {
    if (auto popup = GameHandlerScript::Popup())
        popup->ShowPopup(text, PopupType::Error, 30);
}

// The result popup's text of a bet the server settled.
std::string resultText(const nlohmann::json& reply, PopupType& type) {
    // A reply without "won" reads as 0 and so counts as a loss.
    const std::int64_t won = reply.value("won", std::int64_t{0});
    type = won > 0 ? PopupType::Success : PopupType::Error;
    return won > 0 ? fmt::format("You won {0}", won) : std::string("Better luck next time!");
}

// Only a reply with a drawn number and no error is an outcome. Callers still apply the wallet of
// any other reply they receive.
bool settled(const nlohmann::json* reply) {
    return reply != nullptr && !reply->contains("error") && reply->contains("number");
}

}  // namespace

float HighLowHandler::sliderValue() const {
    return mySlider != nullptr ? mySlider->value() : 1.0f;
}

// Returns the stake, or -1 once a popup has told the player why it was refused. The balance
// checked is the local one, so the server can still refuse a stake that passes here.
int32_t HighLowHandler::GetBet() {
    int32_t stake = 0;
    const std::string typed = amountInputField != nullptr ? amountInputField->text : std::string();
    if (!base::parseInt32(typed, stake)) {
        showError("Please enter valid amount");
        return -1;
    }
    switch (rules::highlow::checkStake(stake, context<app::AppContext>().player.wallet.balance)) {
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
    if (_waitingForAd || _askingServer || IsRolling())
        return;
    const int32_t stake = GetBet();
    if (stake == -1)
        return;
    // Kept in members because the bet may continue from the ad's callback, and betAnswered() later
    // deducts the same stake.
    _highLow = type;
    _bet = stake;
    if (platform::Get().random->RangeInt(1, 4) == 2) {
        if (auto interstitial = GameHandlerScript::Interstitial()) {
            // Set before ShowAd, so that a callback running inside that call clears the flag
            // instead of having it set again afterwards.
            _waitingForAd = true;
            // A screen gone by the time the ad ends took no stake, so nothing is owed.
            interstitial->ShowAd([weak = weak_from_this()](AdResult result, const std::string&) {
                if (auto self = weak.lock(); self && self->attached())
                    self->startSpinning(result);
            });
            return;
        }
        // A screen without the ad controller still plays: the ad is not what the bet depends on.
    }
    startSpinning(AdResult::Success);
}

// The ad's result is ignored: a failed ad leads to the same bet as a finished one.
void HighLowHandler::startSpinning(AdResult /*adResult*/) {
    _waitingForAd = false;
    _askingServer = true;
    // The payout multiplier is the slider's whole value, as the payout rule truncates it.
    const platform::FunctionData bet{{"stake", std::int64_t{_bet}},
                                     {"choice", std::int64_t{_highLow}},
                                     {"multiplier", std::int64_t{static_cast<int32_t>(sliderValue())}}};
    // The context is fetched now because the callback needs it even when this handler no longer
    // exists; it has to outlive the request.
    std::weak_ptr<HighLowHandler> weak = weak_from_this();
    app::AppContext& app = context<app::AppContext>();
    // Wallet::Defer leaves the reply's wallet to this class, so the balance does not give away the
    // outcome while the number is still rolling.
    app.coins.Change(
        CoinServer::Always(), "betHighLow", bet,
        [weak, &app](const nlohmann::json* reply, const std::string& error) {
            if (auto self = weak.lock(); self && self->attached()) {
                self->betAnswered(reply, error);
                return;
            }
            // The screen left while the server settled the bet: the outcome counts, the next screen
            // tells it.
            if (reply == nullptr)
                return;
            app.coins.ApplyWallet(*reply);
            // With the screen gone, a refused bet only has its wallet applied; nothing is
            // announced for it.
            if (settled(reply)) {
                PopupType type;
                std::string text = resultText(*reply, type);
                app.announcements.Post({std::move(text), type, 30});
            }
        },
        CoinServer::Wallet::Defer);
}

void HighLowHandler::betAnswered(const nlohmann::json* reply, const std::string& error) {
    _askingServer = false;
    // No roll starts here. The text shown is the reply's own error, the no-connection text if the
    // reply names none, or the callback's error when there is no reply.
    if (!settled(reply)) {
        if (reply != nullptr)
            context<app::AppContext>().coins.ApplyWallet(*reply);
        showError(reply != nullptr ? reply->value("error", std::string(CoinServer::kNoConnection)) : error);
        return;
    }
    // Copied, because the outcome is needed until the roll ends, long after this callback has
    // returned.
    _betReply = *reply;
    // The stake is gone at once; the win shows with the server's figures when the number settles.
    app::models::Wallet& wallet = context<app::AppContext>().player.wallet;
    // With a balance of 500 and a bet of 100, the label shows 400 during the roll, until settle()
    // applies the server's wallet.
    app::models::AddCoins(wallet.balance, -static_cast<int64_t>(_bet));
    app::models::AddCoins(wallet.highLowWinnings, -static_cast<int64_t>(_bet));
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
        balance->text = base::groupedThousands(context<app::AppContext>().player.wallet.balance);
    CalculateBoarders();
    // The first frame resets the count and rolls it to 1, and the next 59 frames bring it to 60.
    // The frame after that settles the bet, and settle() moves the count to 61, where no branch
    // runs.
    if (_startNumberGeneration) {
        _startNumberGeneration = false;
        _count = 0;
        roll();
    } else if (_count <= 59) {
        roll();
    } else if (_count == 60) {
        // Read before settle(), which clears _betReply; value() on a null JSON throws.
        const std::int64_t won = _betReply.value("won", std::int64_t{0});
        const Result result = settle();
        app::shell::PlaySound(result.type == PopupType::Success ? app::shell::Sounds::kWin
                                                                : app::shell::Sounds::kLoss);
        // A win has its moment; a loss shows chance's picture, not a fault's.
        if (auto popup = GameHandlerScript::Popup()) {
            if (result.type == PopupType::Success)
                popup->ShowRewardPopup(result.text, won, "");
            else
                popup->ShowLossPopup(result.text);
        }
    }
}

// A roll cut short is settled at once, so the wallet still takes effect, and its text is posted
// for later instead of shown in a popup.
void HighLowHandler::OnDisable() {
    _waitingForAd = false;
    _askingServer = false;  // the server's answer finds the screen gone and is announced
    if (!IsRolling())
        return;
    // Left set, this would keep IsRolling() true and start another roll with no reply behind it.
    _startNumberGeneration = false;
    Result result = settle();
    context<app::AppContext>().announcements.Post({std::move(result.text), result.type, 30});
}

// Shows a random four-digit number that has no bearing on the result. The count advances even
// without a text widget, so the roll still ends.
void HighLowHandler::roll() {
    ++_count;
    if (numberText != nullptr)
        numberText->text = fmt::format("{0}", platform::Get().random->RangeInt(1000, 9998));
}

// Needs a settled reply in _betReply, which it uses up: the wallet is applied first, then the
// reply is dropped.
HighLowHandler::Result HighLowHandler::settle() {
    _count = 61;
    const std::int64_t n = _betReply.value("number", std::int64_t{0});
    // Padded to four digits, so a drawn 37 shows as 0037.
    const std::string shown = fmt::format("{:04d}", n);
    if (numberText != nullptr)
        numberText->text = shown;
    if (platform::Log* log = platform::Get().log)
        log->Debug("End number : " + shown);
    Result result{"", PopupType::Error};
    result.text = resultText(_betReply, result.type);
    context<app::AppContext>().coins.ApplyWallet(_betReply);
    _betReply = nullptr;
    return result;
}

}  // namespace app::highlow
