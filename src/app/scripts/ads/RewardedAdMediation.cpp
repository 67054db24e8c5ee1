#include "app/scripts/ads/RewardedAdMediation.h"

#include <fmt/core.h>

#include "app/models/PlayerInfo.h"
#include "app/screens/GameHandlerScript.h"
#include "app/scripts/ads/InterstitialAdMediation.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace Assets::Scripts::Ads {

void RewardedAdMediation::OnCreate() {
    platform::AdService* ads = platform::Get().ads;
    if (ads == nullptr)
        return;
    std::weak_ptr<RewardedAdMediation> weak = shared_from_this();
    // Resumes on the main thread; the screen may have gone by then, so only a live controller goes on.
    auto resume = [weak, ads](const base::Task<void>& init) {
        auto self = weak.lock();
        if (!self)
            return;
        if (!init.IsCompleted()) {
            if (platform::Log* log = platform::Get().log)
                log->Error(fmt::format("ad services failed to initialise: {}",
                                       init.IsCanceled() ? "canceled" : init.Error()));
            return;
        }
        self->rewardedAd = ads->CreateRewarded(self->rewardedAndroidAdUnitId);
        if (!self->rewardedAd)
            return;
        // No reward notification: closing a rewarded ad counts as finished, watched to the end or not.
        self->rewardedAd->Subscribe({
            [weak] {
                if (auto s = weak.lock())
                    s->AdLoaded();
            },
            [weak] {
                if (auto s = weak.lock())
                    s->AdFailedToShow();
            },
            [weak] {
                if (auto s = weak.lock())
                    s->AdClosed();
            },
        });
        self->rewardedAd->Load();
    };
    ads->Initialize().OnEnded([resume](const base::Task<void>& init) {
        if (base::isMainThread()) {
            resume(init);
        } else {
            base::mainQueue().Post([resume, init] { resume(init); });
        }
    });
}

bool RewardedAdMediation::IsAdReady() const {
    return rewardedAd != nullptr && rewardedAd->State() == platform::AdState::Loaded;
}

void RewardedAdMediation::ShowAd(Listener method) {
    if (IsAdReady()) {
        onAdFinished.push_back(std::move(method));
        rewardedAd->Show();
        return;
    }
    if (rewardedAd != nullptr)
        rewardedAd->Load();
    const auto other = GameHandlerScript::Interstitial();
    if (other != nullptr && other->IsAdReady()) {
        other->onAdFinished.push_back(std::move(method));
        other->interstitialAd->Show();
        return;
    }
    if (other != nullptr && other->interstitialAd != nullptr)
        other->interstitialAd->Load();
    // Only this request fails: listeners already here wait for an ad that is showing and get its outcome.
    method(AdResult::Failed);
}

void RewardedAdMediation::AdLoaded() {
    // Readiness is asked from the ad's state when an ad is to be shown.
}

void RewardedAdMediation::AdFailedToShow() {
    finish(AdResult::Failed);
    if (rewardedAd != nullptr)
        rewardedAd->Load();
}

void RewardedAdMediation::AdClosed() {
    finish(AdResult::Finished);
    Assets::Models::PlayerInfo::AdsWatched += 1;
    if (rewardedAd != nullptr)
        rewardedAd->Load();
}

void RewardedAdMediation::finish(AdResult result) {
    // Taken out before the calls, so a listener that asks for another ad is not dropped with these.
    std::vector<Listener> listeners;
    listeners.swap(onAdFinished);
    for (auto& listener : listeners)
        listener(result);
}

}  // namespace Assets::Scripts::Ads
