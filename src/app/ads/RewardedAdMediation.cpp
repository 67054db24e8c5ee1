/*
 * Looks up the controller on the current screen at each call, with the interstitial controller as
 * ShowAd's fallback.
 */
#include "app/ads/RewardedAdMediation.h"

#include "app/ads/InterstitialAdMediation.h"

namespace app::ads {

std::shared_ptr<RewardedAdMediation> RewardedAdMediation::Current() {
    return componentInCurrentScene<RewardedAdMediation>("RewardedAd");
}

std::shared_ptr<AdMediation> RewardedAdMediation::otherController() const {
    return InterstitialAdMediation::Current();
}

}  // namespace app::ads
