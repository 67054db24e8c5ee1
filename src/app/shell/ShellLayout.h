// The parts every app screen shares, and small builders for the screens' own widgets.
//
// AddShell(scene) lays out, in drawing order: the shell components (node "GameHandler"), the
// background, a "Content" node for the screen's own nodes, the top bar with the balance label, the
// bottom navigation bar, the two ad controllers ("InterstitialAd", "RewardedAd"), the loading indicator
// and the popup handler ("PopupHandler") with its four popups. Everything a screen adds under
// ShellParts::content is drawn below the overlays, so popups and the loading indicator stay on top.
//
// Node names a player can press: "PopupOkButton", "PopupWithCancelOkButton",
// "PopupWithCancelCancelButton", "PrivacyPolicyLinkButton", "PrivacyAcceptButton", "RatingRateButton",
// "RatingLaterButton", "RatingNeverButton", "AddressOkButton" (with the read-only "AddressField"),
// "InfoButton", "AccountButton" (opens the account panel with "SignOutButton" and "AccountCloseButton"),
// and the navigation buttons "NavMainButton",
// "NavHighLowButton", "NavPowerupButton", "NavReferralButton", "NavWithdrawButton".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/Engine.h"

namespace app::shell {
class GameHandlerScript;
class SceneSwitcherScript;
class GameSettingsScript;
class AccountMenuScript;
class PopupHandlerScript;
class LoadingCircleScript;
class BalanceScript;
class CashoutProgress;
class RewardMoment;
}  // namespace app::shell
namespace app::ads {
class InterstitialAdMediation;
class RewardedAdMediation;
}  // namespace app::ads

namespace app::shell {

// Picture ids the frontends draw.
inline constexpr const char* kSuccessPicture = "popup/success";
inline constexpr const char* kWarningPicture = "popup/warning";
inline constexpr const char* kErrorPicture = "popup/error";
inline constexpr const char* kInfoPicture = "popup/info";
inline constexpr const char* kLoadingPicture = "ui/loading-circle";
inline constexpr const char* kNoPicture = "popup/none";
inline constexpr const char* kNeutralPicture = "popup/neutral";

// Canvas bands of the shell (720 x 1280): the top bar, the screen's content, the navigation bar.
inline constexpr engine::Rect kTopBarRect{0, 0, 720, 120};
inline constexpr engine::Rect kContentRect{0, 120, 720, 1040};
inline constexpr engine::Rect kNavigationRect{0, 1160, 720, 120};
// The top bar's two rows: the balance (and the buttons beside it), and under it the way to a cashout.
inline constexpr engine::Rect kBalanceIconRect{20, 10, 50, 50};
inline constexpr engine::Rect kBalanceTextRect{80, 8, 220, 54};
inline constexpr engine::Rect kProgressRect{20, 70, 580, 40};
inline constexpr engine::Rect kNoticesBadgeRect{610, 66, 90, 48};

struct ShellOptions {
    bool balance = true;      // balance label in the top bar
    int32_t infoMessage = 0;  // GameHandlerScript::OpenInfoPopup argument of the top bar's "i"; 0: none
    bool navigation = true;   // the bottom bar with a button to each game screen
    bool progress = true;     // under the balance, the way to a cashout (screens of a signed-in player)
    bool account = true;      // the top bar's account button (screens of a signed-in player)
    std::string title;        // centred in the top bar when not empty (screens without a balance)
    bool ads = true;          // the two ad controllers
    std::string backgroundPicture = "background/default";
    // Web pages behind the popups' links; parameters of the layout, not constants of the app.
    std::string privacyPolicyUrl = "https://rewards.example.com/privacy";
    std::string ratingUrl = "https://rewards.example.com/rate";
};

// What AddShell made, for the screen's own wiring. Node pointers are for building only.
struct ShellParts {
    engine::Node* content = nullptr;
    engine::Node* topBar = nullptr;
    std::shared_ptr<GameHandlerScript> gameHandler;
    std::shared_ptr<SceneSwitcherScript> sceneSwitcher;
    std::shared_ptr<GameSettingsScript> gameSettings;
    std::shared_ptr<PopupHandlerScript> popupHandler;
    std::shared_ptr<LoadingCircleScript> loadingCircle;
    std::shared_ptr<app::ads::InterstitialAdMediation> interstitial;  // null without ads
    std::shared_ptr<app::ads::RewardedAdMediation> rewarded;          // null without ads
    std::shared_ptr<engine::Text> balanceText;                        // null without balance
    std::shared_ptr<AccountMenuScript> accountMenu;                   // null without account
    std::shared_ptr<CashoutProgress> cashoutProgress;                 // null without it
    std::shared_ptr<RewardMoment> rewardMoment;
};

ShellParts AddShell(engine::Scene& scene, const ShellOptions& options = {});

// A reaction that calls fn(component) while the component lives: a press that arrives after its
// screen left does nothing.
template <class C, class Fn>
std::function<void()> Bind(const std::shared_ptr<C>& component, Fn fn) {
    return [weak = std::weak_ptr<C>(component), fn = std::move(fn)] {
        if (auto c = weak.lock())
            fn(*c);
    };
}

engine::Node& AddPanel(engine::Node& parent, std::string name, engine::Rect rect, engine::Color color,
                       bool blocksInput = false);
std::shared_ptr<engine::Image> AddImage(engine::Node& parent, std::string name, engine::Rect rect,
                                        std::string pictureId);
std::shared_ptr<engine::Text> AddLabel(engine::Node& parent, std::string name, engine::Rect rect,
                                       std::string text, int fontSize = 30,
                                       engine::TextAlignment alignment = engine::TextAlignment::Center);
// The reaction becomes the button's fixed reaction.
std::shared_ptr<engine::Button> AddButton(engine::Node& parent, std::string name, engine::Rect rect,
                                          std::string label, std::function<void()> reaction = {});
std::shared_ptr<engine::InputField> AddInput(engine::Node& parent, std::string name, engine::Rect rect,
                                             std::string placeholder, bool password = false);
// A label under a field that repeats the error popups about it: `texts` are the errors that name it.
void AddFieldError(const ShellParts& shell, engine::Node& parent, std::string name, engine::Rect rect,
                   std::initializer_list<const char*> texts);
// The first-run cards, in place of `hidden` while they show (left of the survey button's place).
void AddIntroCards(engine::Node& content, engine::Node& hidden);
// A button that opens a web page through GameHandlerScript::OpenWebsite.
std::shared_ptr<engine::Button> AddWebLink(engine::Node& parent, std::string name, engine::Rect rect,
                                           std::string label, std::string url);

}  // namespace app::shell
