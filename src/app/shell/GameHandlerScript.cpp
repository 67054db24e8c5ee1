#include "app/shell/GameHandlerScript.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "app/AppContext.h"
#include "app/ads/InterstitialAdMediation.h"
#include "app/ads/RewardedAdMediation.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/Notices.h"
#include "app/shell/PopupHandlerScript.h"
#include "app/shell/Sounds.h"
#include "base/Text.h"
#include "engine/Engine.h"
#include "platform/Platform.h"

namespace app::shell {

using PopupType = app::enums::PopupTypeEnum::PopupType;

namespace {

engine::Scene* currentScene() {
    engine::Engine* engine = engine::Engine::Current();
    return engine != nullptr ? engine->CurrentScene() : nullptr;
}

template <class C>
std::shared_ptr<C> componentOfNode(std::string_view nodeName) {
    engine::Scene* scene = currentScene();
    engine::Node* node = scene != nullptr ? scene->FindNode(nodeName) : nullptr;
    return node != nullptr ? node->GetComponent<C>() : nullptr;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Only web pages: a layout parameter must not become a way to start other programs or open files.
bool isWebAddress(std::string_view url) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (startsWithNoCase(url, scheme)) {
            const std::string_view rest = url.substr(scheme.size());
            const bool hasHost = !rest.empty() && rest.front() != '/';
            const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
                return std::iscntrl(static_cast<unsigned char>(c)) || c == ' ';
            });
            return hasHost && clean;
        }
    }
    return false;
}

constexpr const char* kCheckConnection = "Please check your internet connection.";

// How often the referral coins owed to the player are asked for during play (the sign-in asks too).
constexpr double kReferralCollectionSeconds = 300;

void logError(const std::string& line) {
    if (platform::Log* log = platform::Get().log)
        log->Error(line);
}

}  // namespace

std::shared_ptr<PopupHandlerScript> GameHandlerScript::Popup() {
    return componentOfNode<PopupHandlerScript>("PopupHandler");
}

std::shared_ptr<LoadingCircleScript> GameHandlerScript::LoadingCircle() {
    engine::Scene* scene = currentScene();
    return scene != nullptr ? scene->FindFirst<LoadingCircleScript>() : nullptr;
}

bool GameHandlerScript::isSpinning() {
    const auto circle = LoadingCircle();
    return circle != nullptr && circle->shouldCircleSpin;
}

std::shared_ptr<app::ads::InterstitialAdMediation> GameHandlerScript::Interstitial() {
    return app::ads::InterstitialAdMediation::Current();
}

std::shared_ptr<app::ads::RewardedAdMediation> GameHandlerScript::RewardedrAd() {
    return app::ads::RewardedAdMediation::Current();
}

void GameHandlerScript::OnCreate() {
    const app::models::EconomySettings& economy = context<app::AppContext>().player.economy;
    infoMessage =
        fmt::format("Minimum withdraw amount is {0} coins.", base::shortestFloat(economy.minimumWithdraw)) +
        fmt::format("You can cashout only once every {0} days.",
                    base::shortestFloat(economy.cashoutWaitDays)) +
        " Please note that all cashouts might take up to 5 working days to send the payment and "
        "it is done to your coinbase account";
    refInfoMessage =
        fmt::format("Everyone who uses your code gets {0} bonus coins,", economy.referredBonusCoins) +
        fmt::format(" and you get {0} bonus coins and 5% of their earnings forever. ",
                    economy.referrerBonusCoins) +
        "To start getting bonus coins, a referred person must spin the wheel at least 15 times.\n\nShare "
        "your code with friends to start earning more!";
    powerupInfoMessage = fmt::format("You can buy powerups which will last {0} minutes ",
                                     base::shortestFloat(economy.powerupMinutes)) +
                         "Buying new powerup, while there's another active, will overwrite the old powerup. "
                         "It does not stack up";
}

void GameHandlerScript::OnFrame() {
    const platform::Platform& p = platform::Get();
    app::AppContext& app = context<app::AppContext>();
    ShellState& shell = app.shell;

    if (p.network != nullptr && !p.network->IsReachable()) {
        shell.wentOffline = true;
        if (auto popup = Popup())
            popup->ShowPopup(kCheckConnection, PopupType::Error, 30);
    } else if (shell.wentOffline) {
        // Back online: the warning has nothing left to say, and what waits for a closed popup (the
        // remembered sign-in) goes on. What the server holds may have moved meanwhile (another
        // device, a reply that was lost), and it is the one that counts.
        shell.wentOffline = false;
        if (auto popup = Popup())
            popup->CloseMessagePopupShowing(kCheckConnection);
        (void)app.coins.SyncWallet();
    }

    // A referrer hears of a friend's share within the session, not only at the next sign-in: while
    // signed in, the coins owed are asked for every few minutes and announced below.
    if (p.clock != nullptr && shell.user != nullptr) {
        const base::DateTime now = p.clock->LocalNow();
        if (!shell.lastReferralCollection)
            shell.lastReferralCollection = now;
        else if (now.SecondsSince(*shell.lastReferralCollection) >= kReferralCollectionSeconds) {
            shell.lastReferralCollection = now;
            app.database.GetRefBonus();
        }
        // What changed without this app (a correction, a payout paid or rejected) is told too.
        app.notices.OnSignedInFrame(app);
        // A record that stopped matching its seal is reported; the server's books decide.
        app.sealReport.SendDue(app.saves, app.coins);
    }

    if (p.clock != nullptr) {
        app::models::Wallet& wallet = context<app::AppContext>().player.wallet;
        if (wallet.powerupEnds.SecondsSince(p.clock->LocalNow()) <= 0) {
            wallet.powerup = app::models::PowerupType::None;
            wallet.multiplier = 1.0f;
        }
    }

    // A screen being replaced at the end of this frame would take a popup shown now with it, and so
    // would a screen without a popup handler: what is due waits for the next screen that can show it.
    engine::Engine* engine = engine::Engine::Current();
    if (engine != nullptr && engine->pendingScene())
        return;
    const auto popup = Popup();
    if (popup == nullptr)
        return;

    // Collections hand their sums to this thread; what came together since the last announcement is
    // one announcement.
    if (const int32_t earned = app.announcements.TakeReferralCoins(); earned != 0) {
        PlaySound(Sounds::kCoin);
        app.notices.Add(fmt::format("A friend's share: {0} bonus coins", earned));
        popup->ShowPopup(fmt::format("You got {0} bonus coins from your referrals!", earned),
                         PopupType::Success, 30);
    }

    // Results of a screen that closed: one at a time, never over a popup the player has not closed.
    if (!shell.popupOpen) {
        if (auto message = app.announcements.Take())
            popup->ShowPopup(message->text, message->type, message->fontSize);
    }
}

void GameHandlerScript::OpenInfoPopup(int32_t message) {
    const std::string* text = nullptr;
    int32_t fontSize = 0;
    switch (message) {
        case 1:
            text = &infoMessage;
            fontSize = 25;
            break;
        case 2:
            text = &refInfoMessage;
            fontSize = 23;
            break;
        case 3:
            text = &powerupInfoMessage;
            fontSize = 25;
            break;
        default:
            return;
    }
    if (auto popup = Popup())
        popup->ShowInfoPopup(*text, fontSize);
}

void GameHandlerScript::OpenWebsite(const std::string& str) {
    if (!isWebAddress(str)) {
        logError(fmt::format("refused to open \"{}\": only http and https addresses are opened", str));
        return;
    }
    platform::WebOpener* web = platform::Get().web;
    if (web == nullptr || !web->Open(str)) {
        logError(fmt::format("could not open \"{}\" in the browser", str));
        // The player can still reach the page: the address shows, ready to copy.
        if (auto popup = Popup())
            popup->ShowAddressPopup(str);
    }
}

void GameHandlerScript::SetRatingReminder(app::AppContext& app, int32_t choice) {
    app.player.ratingReminder =
        choice == 1 ? app::models::RatingType::RemindLater : app::models::RatingType::Cancel;
    app.saves.SaveUserData();
}

}  // namespace app::shell
