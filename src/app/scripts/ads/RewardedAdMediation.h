// The rewarded ad controller: shows its ad on request, or the interstitial controller's ad when its own
// is not ready, and reports exactly one AdResult per request. Every closed ad raises AdsWatched.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/enums/Enums.h"
#include "engine/Component.h"
#include "platform/Ads.h"

namespace Assets::Scripts::Ads {

class RewardedAdMediation : public engine::Component,
                            public std::enable_shared_from_this<RewardedAdMediation> {
  public:
    using AdResult = Assets::Enums::AdResultEnum::AdResult;
    using Listener = std::function<void(AdResult)>;

    std::string rewardedAndroidAdUnitId = "Rewarded_Android";  // a setting of the layout
    std::shared_ptr<platform::Ad> rewardedAd;                  // absent until initialisation made it
    std::vector<Listener> onAdFinished;

    // Returns at once; `method` later receives Failed or Finished, exactly once.
    void ShowAd(Listener method);

    void AdLoaded();
    void AdFailedToShow();
    void AdClosed();

    bool IsAdReady() const;

    void OnCreate() override;
    bool takesTaps() const override { return false; }

  private:
    void finish(AdResult result);
};

}  // namespace Assets::Scripts::Ads
