// The rewarded ad controller: shows its ad on request, or the interstitial controller's ad when its own
// is not ready, and reports exactly one AdResult per request. Every closed rewarded ad counts as watched.
#pragma once

#include <string>

#include "app/ads/AdMediation.h"

namespace app::ads {

class RewardedAdMediation : public AdMediation {
  public:
    // The controller on the current screen\'s node "RewardedAd", or null.
    static std::shared_ptr<RewardedAdMediation> Current();

    std::string rewardedAndroidAdUnitId = "Rewarded_Android";  // a setting of the layout
    std::shared_ptr<platform::Ad> rewardedAd;                  // absent until initialisation made it

  protected:
    std::shared_ptr<platform::Ad>& ownAd() override { return rewardedAd; }
    std::shared_ptr<platform::Ad> createAd(platform::AdService& ads) override {
        return ads.CreateRewarded(rewardedAndroidAdUnitId);
    }
    std::shared_ptr<AdMediation> otherController() const override;
    const std::string& unitId() const override { return rewardedAndroidAdUnitId; }
    bool countsWatchedAds() const override { return true; }
};

}  // namespace app::ads
