/*
 * Links the interstitial controller to the rewarded one, asking GameHandlerScript at each call
 * instead of keeping a pointer.
 */
#include "app/scripts/ads/InterstitialAdMediation.h"

#include "app/screens/GameHandlerScript.h"
#include "app/scripts/ads/RewardedAdMediation.h"

namespace Assets::Scripts::Ads {

std::shared_ptr<AdMediation> InterstitialAdMediation::otherController() const {
    return GameHandlerScript::RewardedrAd();
}

}  // namespace Assets::Scripts::Ads
