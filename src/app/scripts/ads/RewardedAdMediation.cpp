/*
 * The reverse link: the rewarded controller gets the interstitial one from GameHandlerScript at
 * each call.
 */
#include "app/scripts/ads/RewardedAdMediation.h"

#include "app/screens/GameHandlerScript.h"
#include "app/scripts/ads/InterstitialAdMediation.h"

namespace Assets::Scripts::Ads {

std::shared_ptr<AdMediation> RewardedAdMediation::otherController() const {
    return GameHandlerScript::Interstitial();
}

}  // namespace Assets::Scripts::Ads
