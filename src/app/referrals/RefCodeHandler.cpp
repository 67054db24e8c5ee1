#include "app/referrals/RefCodeHandler.h"

#include <ctime>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/AppContext.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "engine/Engine.h"

using app::shell::GameHandlerScript;
using app::shell::PopupHandlerScript;

namespace app::referrals {

namespace {

using app::repositories::RealTimeDatabase;
using app::services::CoinServer;
using PopupType = PopupHandlerScript::PopupType;

void popup(const std::string& text, PopupType type) {
    if (auto handler = GameHandlerScript::Popup())
        handler->ShowPopup(text, type, 30);
}

void loading(bool on) {
    if (auto circle = GameHandlerScript::LoadingCircle())
        on ? circle->StartSpinning() : circle->StopSpinning();
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Nothing of the component is touched after the first wait: the screen may be gone by then. The
// checks the app can make itself come first, in the screen's order; the server registers the
// referrer once and for good, pays the bonus into the wallet and answers the screen's texts for what
// only it can know (a code nobody owns, the player's own code on another device, a referrer set
// before).
// Spaces and line ends around a pasted code are not part of it.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// `app` outlives the request: the app's context.
base::Task<void> codeEntered(app::AppContext& app, std::string entry) {
    const std::string enteredCode = upper(trimmed(std::move(entry)));
    if (enteredCode.empty()) {
        popup("Please enter the code", PopupType::Error);
        co_return;
    }
    if (enteredCode == app.player.referralCode) {
        popup("You cannot use your own code.", PopupType::Error);
        co_return;
    }
    if (!app.player.referrerCode.empty()) {
        popup("You have already entered a referral code.", PopupType::Error);
        co_return;
    }
    if (!RealTimeDatabase::HasOnlyCodeCharacters(enteredCode)) {
        popup("There's no user with " + enteredCode + " code", PopupType::Error);
        co_return;
    }

    // The session's, not the screen's: a check still running holds off presses on this screen and
    // on a later instance of it alike.
    app.shell.referralCheckRunning = true;
    loading(true);
    platform::FunctionData data{{"code", enteredCode}};
    auto entered =
        co_await app.coins.Request("enterReferralCode", std::move(data), /*changes=*/true).Settled();
    app.shell.referralCheckRunning = false;
    loading(false);
    if (!entered.IsCompleted()) {
        popup(CoinServer::kNoConnection, PopupType::Error);
        co_return;
    }
    const nlohmann::json& reply = entered.Result();
    if (reply.contains("error") && reply["error"].is_string()) {
        popup(reply["error"].get<std::string>(), PopupType::Error);
        co_return;
    }
    if (!reply.contains("bonus") || !reply["bonus"].is_number_integer()) {
        popup(CoinServer::kNoConnection, PopupType::Error);
        co_return;
    }
    // The balance came with the reply; the record keeps the referrer for the hand-over.
    app.player.referrerCode = enteredCode;
    app.saves.SaveUserData();
    popup(fmt::format("You got {0} bonus coins!", reply["bonus"].get<int64_t>()), PopupType::Success);
}

}  // namespace

void RefCodeHandler::OnCreate() {
    if (code == nullptr)
        return;
    const std::string own = context<app::AppContext>().player.referralCode;
    if (app::repositories::RealTimeDatabase::IsCodeForm(own) &&
        own != app::repositories::RealTimeDatabase::BuiltInRefCode) {
        code->text = own;
        return;
    }
    // Never a made-up code: the server says which code is the account's.
    code->text = "";
    context<app::AppContext>().coins.Read(
        weak_from_this(), "referralCode", {},
        [weak = weak_from_this()](const nlohmann::json* reply, const std::string&) {
            auto self = weak.lock();
            if (!self || self->code == nullptr || reply == nullptr)
                return;
            const auto it = reply->find("code");
            if (it != reply->end() && it->is_string() &&
                app::repositories::RealTimeDatabase::IsCodeForm(it->get<std::string>()))
                self->code->text = it->get<std::string>();
        });
}

void RefCodeHandler::CodeEntered() {
    if (context<app::AppContext>().shell.referralCheckRunning)
        return;
    (void)codeEntered(context<app::AppContext>(),
                      codeInputField != nullptr ? codeInputField->text : std::string());
}

std::string RefCodeHandler::ShareText(const std::string& code, int64_t bonus) {
    return fmt::format(
        "Join me on Rewards and get {0} bonus coins: after you sign up, open Referrals and "
        "enter my code {1}.",
        bonus, code);
}

void RefCodeHandler::CopyCode() {
    const std::string own = context<app::AppContext>().player.referralCode;
    if (own.empty() || !attached())
        return;
    engine().CopyToClipboard(own);
    popup(fmt::format("Your code {0} is copied: paste it into a message to a friend.", own),
          PopupType::Success);
}

void RefCodeHandler::ShareCode() {
    const std::string own = context<app::AppContext>().player.referralCode;
    if (own.empty() || !attached())
        return;
    const std::string text = ShareText(own, context<app::AppContext>().player.economy.referredBonusCoins);
    engine().CopyToClipboard(text);
    popup("This message is copied, ready to send:\n\n" + text, PopupType::Success);
}

std::string RefCodeHandler::FriendsText(const nlohmann::json& reply) {
    const auto list = reply.find("friends");
    if (list == reply.end() || !list->is_array() || list->empty())
        return "No friend has entered your code yet. Share it: a friend who enters it gets bonus coins, "
               "and you get a share of what they earn once they have watched 15 ads.";
    std::string text = "Friends who entered your code:\n";
    for (const auto& f : *list) {
        if (!f.is_object())
            continue;
        const std::string name = f.value("name", std::string());
        std::string joined = "joined earlier";
        if (const std::int64_t ms = f.value("joinedMs", std::int64_t{0}); ms > 0) {
            const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
            std::tm utc{};
            gmtime_r(&seconds, &utc);
            joined = fmt::format("joined {:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
        }
        text += fmt::format("\n{0} · {1} · {2}/{3} ads · {4} coins to you", name.empty() ? "A friend" : name,
                            joined, f.value("adsWatched", std::int64_t{0}),
                            f.value("adsNeeded", std::int64_t{15}), f.value("coins", std::int64_t{0}));
    }
    return text;
}

void RefCodeHandler::ShowFriends() {
    if (!attached())
        return;
    loading(true);
    context<app::AppContext>().coins.Read(
        weak_from_this(), "referralFriends", {},
        [](const nlohmann::json* reply, const CoinServer::Failure& failure) {
            loading(false);
            if (reply == nullptr) {
                popup(failure.empty() ? std::string(CoinServer::kNoConnection) : failure.text,
                      PopupType::Error);
                return;
            }
            popup(FriendsText(*reply), PopupType::Success);
        });
}

}  // namespace app::referrals
