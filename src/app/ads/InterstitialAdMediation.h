// The interstitial ad controller: shows its ad on request, or the rewarded controller's ad when its own
// is not ready, and reports exactly one AdResult per request. Watched ads raise the wallet's ads watched.
#pragma once

#include <string>

#include "app/ads/AdMediation.h"

namespace app::ads {

class InterstitialAdMediation : public AdMediation {
  public:
    // The controller on the current screen\'s node "InterstitialAd", or null.
    static std::shared_ptr<InterstitialAdMediation> Current();

    // Only this unit counts towards AdsWatched.
    static constexpr const char* kCountedUnitId = "Interstitial_Android";

    std::string InterstitialAdroidAdUnitId = kCountedUnitId;  // a setting of the layout
    std::shared_ptr<platform::Ad> interstitialAd;             // absent until initialisation made it

  protected:
    std::shared_ptr<platform::Ad>& ownAd() override { return interstitialAd; }
    std::shared_ptr<platform::Ad> createAd(platform::AdService& ads) override {
        return ads.CreateInterstitial(InterstitialAdroidAdUnitId);
    }
    std::shared_ptr<AdMediation> otherController() const override;
    const std::string& unitId() const override { return InterstitialAdroidAdUnitId; }
    bool countsWatchedAds() const override { return InterstitialAdroidAdUnitId == kCountedUnitId; }
};

}  // namespace app::ads
