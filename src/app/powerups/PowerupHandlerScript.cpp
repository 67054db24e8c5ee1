/*
 * Shows the prices and the running multiplier, and takes a purchase from the tap to the server's
 * answer. A tap goes through a local balance check to a confirmation popup, whose callback sends
 * the request; the reply ends in a success or error popup. The wallet in the app context is the
 * source for the status line, which counts down locally between changes of the powerup's end. The
 * price and multiplier fields carry the pending choice from one step to the next.
 */
#include "app/powerups/PowerupHandlerScript.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "app/AppContext.h"
#include "app/services/CoinServer.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/Sounds.h"
#include "base/Text.h"
#include "engine/Engine.h"
#include "platform/Platform.h"
#include "rules/Powerups.h"

using app::shell::GameHandlerScript;

namespace app::powerups {

using PopupType = app::enums::PopupTypeEnum::PopupType;

// Negative once the end has passed, so callers either clamp the result to zero or test it for
// being above zero.
float PowerupHandlerScript::secondsUntilPowerupEnds() const {
    const base::DateTime now = platform::Get().clock->LocalNow();
    return static_cast<float>(context<app::AppContext>().player.wallet.powerupEnds.SecondsSince(now));
}

// Labels the layout did not set are skipped. The end and the remaining time are stored as a pair,
// because OnFrame takes an unchanged end to mean that the countdown is still valid.
void PowerupHandlerScript::OnCreate() {
    const rules::powerups::Prices& prices = context<app::AppContext>().player.economy.powerupPrices;
    if (multiplier11CostText != nullptr)
        multiplier11CostText->text = fmt::format("{0} Coins", base::groupedThousands(prices.multiplier11));
    if (multiplier15CostText != nullptr)
        multiplier15CostText->text = fmt::format("{0} Coins", base::groupedThousands(prices.multiplier15));
    if (multiplier20CostText != nullptr)
        multiplier20CostText->text = fmt::format("{0} Coins", base::groupedThousands(prices.multiplier20));
    _countedEnd = context<app::AppContext>().player.wallet.powerupEnds;
    _timeRemaining = std::max(0.0f, secondsUntilPowerupEnds());
}

// Both parts are rounded down: 125.7 seconds give 2 minutes and 5 seconds, so "02:05", while 6000
// seconds give "100:00".
std::string PowerupHandlerScript::TimeText(float seconds) {
    const auto minutes = static_cast<long long>(std::floor(seconds / 60.0f));
    const auto rest = static_cast<long long>(std::floor(std::fmod(seconds, 60.0f)));
    return fmt::format("{0:02}:{1:02}", minutes, rest);
}

void PowerupHandlerScript::OnFrame() {
    if (bonusCoinText == nullptr)
        return;
    const app::models::Wallet& wallet = context<app::AppContext>().player.wallet;
    if (wallet.powerup == PowerupType::None) {
        bonusCoinText->text = "You have no bonus coin multiplier enabled";
        return;
    }
    // A powerup that began (or was renewed) since the countdown started counts from its own end.
    const base::DateTime ends = wallet.powerupEnds;
    // Without this comparison, a purchase made while the screen is open would leave the countdown
    // at the time of the previous powerup.
    if (!(ends == _countedEnd)) {
        _countedEnd = ends;
        _timeRemaining = std::max(0.0f, secondsUntilPowerupEnds());
    }
    // The time is drawn before the frame's share is taken off. Once it reaches zero the line says
    // there is no bonus, even if the wallet still names the powerup.
    if (_timeRemaining > 0) {
        bonusCoinText->text = fmt::format("You have {0}x bonus enabled for {1}",
                                          base::shortestFloat(wallet.multiplier), TimeText(_timeRemaining));
        // The countdown follows the elapsed time; the clock-based check of the shell ends the powerup.
        _timeRemaining -= static_cast<float>(engine().deltaTime());
    } else {
        bonusCoinText->text = "You have no bonus coin multiplier enabled";
    }
}

// Also stores the price that the confirmation question prints, so it must run before the question
// is built. A multiplier without a price returns false and leaves the stored price as it was.
bool PowerupHandlerScript::checkIfEnoughBalance(float multiplier) {
    const auto price =
        rules::powerups::priceOf(multiplier, context<app::AppContext>().player.economy.powerupPrices);
    if (!price)
        return false;
    _currentMultiplierPrice = *price;
    return context<app::AppContext>().player.wallet.balance >= _currentMultiplierPrice;
}

PowerupHandlerScript::PowerupType PowerupHandlerScript::getPowerupType(float k) {
    // The kinds number alike in the rules and in the app.
    return static_cast<PowerupType>(rules::powerups::kindOf(k));
}

void PowerupHandlerScript::ConfirmPowerupPurchase(float k) {
    auto popup = GameHandlerScript::Popup();
    if (!checkIfEnoughBalance(k)) {
        if (popup)
            popup->ShowPopup("You don't have enough coins to purchase powerup", PopupType::Error, 30);
        return;
    }
    // Kept in a field because AppplyMultiplPowerupy takes no argument and reads it when the player
    // confirms.
    _currentMultiplierX = k;
    if (!popup)
        return;
    std::string question = fmt::format("Are you sure you want to purchase {0}x multiplier for {1}",
                                       base::shortestFloat(k), _currentMultiplierPrice);
    // Powerups do not stack: buying over an active one ends it, which the player hears first.
    const float left = secondsUntilPowerupEnds();
    // Both tests are needed: the wallet can still name a powerup whose end has already passed.
    const bool replacing = context<app::AppContext>().player.wallet.powerup != PowerupType::None && left > 0;
    if (replacing) {
        // Whole seconds split into minutes and rest: 754.6 becomes 754, shown as 12:34.
        const auto s = static_cast<int64_t>(left);
        question += fmt::format(
            "\n\nYour active x{0} powerup ({1:02}:{2:02} left) ends now: powerups do not stack.",
            base::shortestFloat(context<app::AppContext>().player.wallet.multiplier), s / 60, s % 60);
    }
    // The popup holds only a weak reference, so an open question does not keep a closed screen
    // alive.
    popup->ShowPopupWithCancel(
        question,
        [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->AppplyMultiplPowerupy();
        },
        replacing ? PopupType::Warning : PopupType::Success, 30);
}

// The flag stops a second confirmation from sending another purchase while the first is
// unanswered.
void PowerupHandlerScript::AppplyMultiplPowerupy() {
    if (_buying)
        return;
    _buying = true;
    using app::services::CoinServer;
    // The server checks the price against its balance, takes it and holds the multiplier with its
    // end; its wallet then sets the powerup here.
    context<app::AppContext>().coins.Change(
        weak_from_this(), "buyPowerup", {{"multiplier", static_cast<double>(_currentMultiplierX)}},
        [weak = weak_from_this()](const nlohmann::json* reply, const std::string& error) {
            auto self = weak.lock();
            if (!self)
                return;
            // Cleared before the reply is examined, so that a refused or failed purchase can be
            // tried again.
            self->_buying = false;
            // Two kinds of failure meet in one text: a null reply brings its message in `error`,
            // while a reply that did arrive may carry an "error" member. An empty text means the
            // purchase went through.
            std::string refusal = reply == nullptr ? error : reply->value("error", std::string());
            if (!refusal.empty()) {
                if (auto popup = GameHandlerScript::Popup())
                    popup->ShowPopup(refusal, PopupType::Error, 30);
                return;
            }
            app::shell::PlaySound(app::shell::Sounds::kPurchase);
            // The purchase is done: say so, with how long it lasts.
            const auto minutes =
                static_cast<int64_t>(std::lround(std::max(0.0f, self->secondsUntilPowerupEnds()) / 60));
            // Multiplier and end come from the wallet, not from the request. Rounding to the
            // nearest minute hides the seconds the answer took: 1795 seconds are 29.9 minutes and
            // read as 30.
            if (auto popup = GameHandlerScript::Popup())
                popup->ShowPopup(fmt::format("Your x{0} powerup is on for the next {1} minutes: every wheel "
                                             "reward is multiplied.",
                                             base::shortestFloat(
                                                 self->context<app::AppContext>().player.wallet.multiplier),
                                             minutes),
                                 PopupType::Success, 30);
        });
}

}  // namespace app::powerups
