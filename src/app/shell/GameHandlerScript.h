// The app shell's shared part: the backend handles and flags every screen reads, the look-ups of the
// current screen's popup handler, loading indicator and ad controllers, and the per-frame check that
// runs on every screen carrying this component (connectivity, powerup expiry, referral announcement).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/Synced.h"
#include "engine/Component.h"
#include "platform/Backend.h"

class PopupHandlerScript;
namespace app {
class AppContext;
}
namespace Assets::Scripts {
class LoadingCircleScript;
}
namespace Assets::Scripts::Ads {
class InterstitialAdMediation;
class RewardedAdMediation;
}  // namespace Assets::Scripts::Ads

// The account of the last e-mail sign-up or sign-in. A shared pointer is not a lock-free value, so it
// sits behind a lock: written by worker-thread completions, read on the main thread.
class SyncedUser {
  public:
    platform::User get() const {
        std::lock_guard lock(_mutex);
        return _user;
    }
    void set(platform::User user) {
        std::lock_guard lock(_mutex);
        _user = std::move(user);
    }
    SyncedUser& operator=(platform::User user) {
        set(std::move(user));
        return *this;
    }
    operator platform::User() const { return get(); }  // NOLINT: reads like the plain field

  private:
    mutable std::mutex _mutex;
    platform::User _user;
};

class GameHandlerScript : public engine::Component {
  public:
    // Backend handles, filled by the backend start-up. A writer stores the handles first and then
    // publishes IsBackendInitialized with release; readers check the flag (acquire) before the handles.
    static inline base::Synced<platform::BackendApp*> App{nullptr};
    static inline base::Synced<platform::Auth*> Auth{nullptr};
    static inline SyncedUser User;
    static inline base::Synced<platform::Functions*> Functions{nullptr};
    static inline base::Synced<bool> IsBackendInitialized{false};
    // True while any popup is open; only the popups' own buttons clear it.
    static inline base::Synced<bool> PopupOpen{false};

    // Look-ups in the current screen, made again on every call (screens come and go). Null when the
    // screen has no such object; callers then skip what needed it. Main thread.
    static std::shared_ptr<PopupHandlerScript> Popup();
    static std::shared_ptr<Assets::Scripts::LoadingCircleScript> LoadingCircle();
    static bool isSpinning();
    static std::shared_ptr<Assets::Scripts::Ads::InterstitialAdMediation> Interstitial();
    static std::shared_ptr<Assets::Scripts::Ads::RewardedAdMediation> RewardedrAd();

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

    // Test-only: puts the static part back to its start values between test cases.
    static void ResetForTests();
};
