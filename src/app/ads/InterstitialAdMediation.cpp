/*
 * Looks up the controller on the current screen at each call and gives ShowAd the rewarded
 * controller as its fallback.
 */
#include "app/ads/InterstitialAdMediation.h"

#include "app/ads/RewardedAdMediation.h"

namespace app::ads {

std::shared_ptr<InterstitialAdMediation> InterstitialAdMediation::Current() {
    return componentInCurrentScene<InterstitialAdMediation>("InterstitialAd");
}

std::shared_ptr<AdMediation> InterstitialAdMediation::otherController() const {
    return RewardedAdMediation::Current();
}

}  // namespace app::ads
