// The interstitial ad controller: shows its ad on request, or the rewarded controller's ad when its own
// is not ready, and reports exactly one AdResult per request. Watched ads raise PlayerInfo::AdsWatched.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/enums/Enums.h"
#include "engine/Component.h"
#include "platform/Ads.h"

namespace Assets::Scripts::Ads {

class InterstitialAdMediation : public engine::Component,
                                public std::enable_shared_from_this<InterstitialAdMediation> {
  public:
    using AdResult = Assets::Enums::AdResultEnum::AdResult;
    using Listener = std::function<void(AdResult)>;

    // Only this unit counts towards AdsWatched.
    static constexpr const char* kCountedUnitId = "Interstitial_Android";

    std::string InterstitialAdroidAdUnitId = kCountedUnitId;  // a setting of the layout
    std::shared_ptr<platform::Ad> interstitialAd;             // absent until initialisation made it
    // Callers waiting for the outcome of the ad that is showing.
    std::vector<Listener> onAdFinished;

    // Returns at once; `method` later receives Failed or Finished, exactly once.
    void ShowAd(Listener method);

    // Notifications of the ad service for this controller's ad (main thread).
    void AdLoaded();
    void AdFailedToShow();
    void AdClosed();

    // Whether the ad exists and has loaded; the other states (and no ad yet) count as not ready.
    bool IsAdReady() const;

    void OnCreate() override;
    bool takesTaps() const override { return false; }

  private:
    void finish(AdResult result);
};

}  // namespace Assets::Scripts::Ads
