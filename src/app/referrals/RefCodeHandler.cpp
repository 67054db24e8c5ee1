#include "app/referrals/RefCodeHandler.h"
#include "rules/Referrals.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/models/Coins.h"
#include "app/models/PlayerInfo.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/SaveService.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/PopupHandlerScript.h"

namespace {

using Assets::Models::PlayerInfo;
using Assets::Repositories::RealTimeDatabase;
using PopupType = PopupHandlerScript::PopupType;

// Process-wide and main-thread only: the referrer is process-wide too, so a check that is still
// running holds off presses on this screen and on a later instance of it alike.
bool checkRunning = false;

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

// Nothing of the component is touched after the first wait: the screen may be gone by then.
base::Task<void> codeEntered(std::string entry, double percentage) {
    const std::string enteredCode = upper(std::move(entry));
    if (enteredCode.empty()) {
        popup("Please enter the code", PopupType::Error);
        co_return;
    }
    if (enteredCode == PlayerInfo::UserRefCode.get()) {
        popup("You cannot use your own code.", PopupType::Error);
        co_return;
    }
    if (!PlayerInfo::ReferrerRefCode.empty()) {
        popup("You have already entered a referral code.", PopupType::Error);
        co_return;
    }
    const std::string unknown = "There's no user with " + enteredCode + " code";
    if (!RealTimeDatabase::HasOnlyCodeCharacters(enteredCode)) {
        popup(unknown, PopupType::Error);
        co_return;
    }

    checkRunning = true;
    loading(true);
    auto exists = co_await RealTimeDatabase::DoesCodeExist(enteredCode).Settled();
    checkRunning = false;
    loading(false);
    if (!exists.IsCompleted()) {
        popup("There's an error connecting to a server. Please try again later", PopupType::Error);
        co_return;
    }
    if (!exists.Result()) {
        popup(unknown, PopupType::Error);
        co_return;
    }
    if (!PlayerInfo::ReferrerRefCode.empty()) {
        popup("You have already entered a referral code.", PopupType::Error);
        co_return;
    }

    PlayerInfo::ReferrerRefCode = enteredCode;
    const int32_t referredBonus = PlayerInfo::ReferredBonusCoins;
    Assets::Models::Credit(PlayerInfo::Balance, referredBonus);
    Assets::Models::Credit(
        PlayerInfo::EarnedForRef,
        rules::referrals::roundHalfEven(static_cast<double>(PlayerInfo::ReferrerBonusCoins) / percentage));
    (void)Assets::Services::SaveService::SaveUserData();
    popup(fmt::format("You got {0} bonus coins!", referredBonus), PopupType::Success);
}

}  // namespace

void RefCodeHandler::OnCreate() {
    referrerPercentage = RealTimeDatabase::referrerPercentage;
    if (code != nullptr)
        code->text = PlayerInfo::UserRefCode.get();
}

void RefCodeHandler::CodeEntered() {
    if (checkRunning)
        return;
    const double percentage =
        referrerPercentage > 0 ? referrerPercentage : RealTimeDatabase::referrerPercentage;
    (void)codeEntered(codeInputField != nullptr ? codeInputField->text : std::string(), percentage);
}

void RefCodeHandler::ResetForTests() {
    checkRunning = false;
}
