#include "app/wheel/WheelScript.h"

#include <fmt/core.h>

#include <utility>

#include "app/AppContext.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"
#include "app/models/Coins.h"
#include "app/services/AngleCalculator.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/RewardMoment.h"
#include "app/shell/Sounds.h"
#include "engine/Node.h"
#include "platform/Platform.h"

using app::shell::GameHandlerScript;

namespace app::wheel {

using app::services::CoinServer;
using PopupType = app::enums::PopupTypeEnum::PopupType;

namespace {

bool watched(WheelScript::AdResult result) {
    return result == WheelScript::AdResult::Success || result == WheelScript::AdResult::Finished;
}

std::string winText(int32_t amount) {
    return fmt::format("You won {0} coins", amount);
}

// The spin's outcome on the device, whoever ends it: the server's figures, and the referrer's base.
void creditSpin(app::AppContext& app, int32_t amount, const nlohmann::json& reply) {
    app::models::Credit(app.player.earnedForReferrer, amount);
    if (!app.coins.ApplyWallet(reply))
        app.saves.SaveUserData();
}

int32_t rewardOf(const nlohmann::json& reply) {
    const auto it = reply.find("reward");
    return it != reply.end() && it->is_number_integer() ? app::models::WholeCoins(it->get<double>()) : -1;
}

// The server's answer about a spin whose wheel is gone: its figures count, the next screen tells the win.
void settleWithoutWheel(app::AppContext& app, const nlohmann::json* reply) {
    if (reply == nullptr)
        return;
    const int32_t reward = rewardOf(*reply);
    if (reward < 0) {
        app.coins.ApplyWallet(*reply);
        return;
    }
    creditSpin(app, reward, *reply);
    app.announcements.Post({winText(reward), PopupType::Success, 30});
}

}  // namespace

void WheelScript::OnCreate() {
    _angleCalculator = std::make_unique<app::services::AngleCalculator>();
}

void WheelScript::OnTap() {
    if (_isSpinnig || _askingForSpin || context<app::AppContext>().shell.popupOpen)
        return;
    // The ad result may arrive after the screen left; a watched ad is exchanged for its spin either way.
    auto onResult = [weak = weak_from_this(), &app = context<app::AppContext>()](AdResult result,
                                                                                 const std::string& token) {
        if (auto self = weak.lock(); self && self->attached()) {
            self->adFinished(result, token);
        } else if (watched(result) && !token.empty()) {
            app.coins.Change(
                CoinServer::Always(), "spinWheel", {{"token", token}},
                [&app](const nlohmann::json* reply, const std::string&) { settleWithoutWheel(app, reply); },
                CoinServer::Wallet::Defer);
        }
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

void WheelScript::showAdFailure() {
    if (auto popup = GameHandlerScript::Popup())
        popup->ShowPopup("Failed to load or complete an ad, please try again later", PopupType::Error, 30);
}

void WheelScript::adFinished(AdResult adResult, const std::string& token) {
    // An ad the server cannot vouch for pays nothing.
    if (!watched(adResult) || token.empty()) {
        showAdFailure();
        return;
    }
    askForSpin({{"token", token}, {"op", CoinServer::NewOperationId("spinWheel")}}, false);
}

void WheelScript::askForSpin(std::map<std::string, platform::FunctionValue> data, bool again) {
    _askingForSpin = true;
    std::weak_ptr<WheelScript> weak = weak_from_this();
    // The server credits the spin when it draws it; the screen shows the win when the wheel stops.
    app::AppContext& app = context<app::AppContext>();
    app.coins.Change(
        CoinServer::Always(), "spinWheel", data,
        [weak, data, again, &app](const nlohmann::json* reply, const CoinServer::Failure& error) {
            auto self = weak.lock();
            if (self == nullptr || !self->attached()) {
                settleWithoutWheel(app, reply);
                return;
            }
            const int32_t reward = reply != nullptr ? rewardOf(*reply) : -1;
            self->_askingForSpin = false;
            if (reply == nullptr && error.kind == platform::FailureKind::Unreachable) {
                // No answer: the server may never have seen the token, and the watched ad still
                // pays once the connection is back (the same id, so it pays once either way).
                self->_unspent = data;
                if (auto popup = GameHandlerScript::Popup())
                    popup->ShowPopup(kSpinWaitsForConnection, PopupType::Warning, 30);
                return;
            }
            if (reward < 0) {
                if (platform::Log* log = platform::Get().log)
                    log->Error("the spin was refused: " +
                               (reply != nullptr ? std::string("no reward") : error.text));
                if (reply != nullptr)
                    app.coins.ApplyWallet(*reply);
                if (again) {
                    if (auto popup = GameHandlerScript::Popup())
                        popup->ShowPopup(kSpinExpired, PopupType::Error, 30);
                } else {
                    self->showAdFailure();
                }
                return;
            }
            const float multiplier = reply->value("multiplier", 1.0f);
            self->startSpinning(reward, multiplier, *reply);
        },
        CoinServer::Wallet::Defer);
}

void WheelScript::startSpinning(int32_t reward, float multiplier, nlohmann::json reply) {
    _isSpinnig = true;
    _amountWon = reward;
    _spinReply = std::move(reply);
    const double startAngle = _angleCalculator->CalculateStartAngle(_amountWon, multiplier);
    engine::Node& wheel = node();
    // Clears the angle where the last spin stopped, because Rotate adds to it and the start angle
    // counts from zero.
    wheel.angle = 0;
    wheel.Rotate(static_cast<float>(startAngle));  // keeps a start of -5 as 355
    _rotSpeed = kStartSpeed;
}

void WheelScript::settle() {
    _isSpinnig = false;
    _rotSpeed = 0.0f;
    creditSpin(context<app::AppContext>(), _amountWon, _spinReply);
    _spinReply = nullptr;
}

void WheelScript::OnFrame() {
    if (!_unspent.empty() && !_askingForSpin && !_isSpinnig && !context<app::AppContext>().shell.popupOpen) {
        const platform::Platform& p = platform::Get();
        if (p.network == nullptr || p.network->IsReachable())
            askForSpin(std::exchange(_unspent, {}), true);
    }
    // Fixed steps per frame: the spin-down's total turn is what the start windows are chosen for.
    _rotSpeed *= kSlowDown;
    if (_rotSpeed < 1.0f && _prevRotSpeed > 0.0f) {
        const float multiplier = _spinReply.is_object() ? _spinReply.value("multiplier", 1.0f) : 1.0f;
        settle();
        app::shell::PlaySound(app::shell::Sounds::kWin);
        // The win's moment: the amount large, with what the multiplier added.
        if (auto popup = GameHandlerScript::Popup())
            popup->ShowRewardPopup(
                winText(_amountWon), _amountWon,
                app::shell::BonusBreakdown(_amountWon, app::shell::WheelBonus(_amountWon, multiplier),
                                           multiplier));
    }
    _prevRotSpeed = _rotSpeed;
    node().Rotate(_rotSpeed);
}

void WheelScript::OnDisable() {
    if (!_isSpinnig)
        return;
    settle();
    _prevRotSpeed = 0.0f;
    context<app::AppContext>().announcements.Post({winText(_amountWon), PopupType::Success, 30});
}

}  // namespace app::wheel
