// The app shell's shared part: the look-ups of the current screen's popup handler, loading indicator
// and ad controllers, and the per-frame check that runs on every screen carrying this component
// (connectivity, powerup expiry, referral announcement). The backend handles and flags every screen
// reads are the app context's (`shell`, app/shell/ShellState.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "platform/Backend.h"

namespace app {
class AppContext;
}
namespace app::ads {
class InterstitialAdMediation;
class RewardedAdMediation;
}  // namespace app::ads

namespace app::shell {

class PopupHandlerScript;
class LoadingCircleScript;

class GameHandlerScript : public engine::Component {
  public:
    // Look-ups in the current screen, made again on every call (screens come and go). Null when the
    // screen has no such object; callers then skip what needed it. Main thread.
    static std::shared_ptr<PopupHandlerScript> Popup();
    static std::shared_ptr<LoadingCircleScript> LoadingCircle();
    static bool isSpinning();
    static std::shared_ptr<app::ads::InterstitialAdMediation> Interstitial();
    static std::shared_ptr<app::ads::RewardedAdMediation> RewardedrAd();

    // Information texts, built from the player's settings when the screen is created.
    std::string infoMessage;
    std::string refInfoMessage;
    std::string powerupInfoMessage;

    void OnCreate() override;
    void OnFrame() override;
    bool takesTaps() const override { return false; }

    // Button actions.
    // 1: cashout rules, 2: referral rules, 3: powerup rules; anything else shows nothing.
    void OpenInfoPopup(int32_t message);
    // Opens an http or https address in the browser; anything else is refused (and logged).
    static void OpenWebsite(const std::string& str);
    // 1: remind later; any other value: never ask again. Starts a save of the player record.
    static void SetRatingReminder(app::AppContext& app, int32_t choice);
};

}  // namespace app::shell
