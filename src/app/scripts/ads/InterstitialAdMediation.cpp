#include "app/scripts/ads/InterstitialAdMediation.h"

#include <fmt/core.h>

#include "app/models/PlayerInfo.h"
#include "app/screens/GameHandlerScript.h"
#include "app/scripts/ads/RewardedAdMediation.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace Assets::Scripts::Ads {

void InterstitialAdMediation::OnCreate() {
    platform::AdService* ads = platform::Get().ads;
    if (ads == nullptr)
        return;
    std::weak_ptr<InterstitialAdMediation> weak = shared_from_this();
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
        self->interstitialAd = ads->CreateInterstitial(self->InterstitialAdroidAdUnitId);
        if (!self->interstitialAd)
            return;
        self->interstitialAd->Subscribe({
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
        self->interstitialAd->Load();
    };
    ads->Initialize().OnEnded([resume](const base::Task<void>& init) {
        if (base::isMainThread()) {
            resume(init);
        } else {
            base::mainQueue().Post([resume, init] { resume(init); });
        }
    });
}

bool InterstitialAdMediation::IsAdReady() const {
    return interstitialAd != nullptr && interstitialAd->State() == platform::AdState::Loaded;
}

void InterstitialAdMediation::ShowAd(Listener method) {
    if (IsAdReady()) {
        onAdFinished.push_back(std::move(method));
        interstitialAd->Show();
        return;
    }
    if (interstitialAd != nullptr)
        interstitialAd->Load();
    const auto other = GameHandlerScript::RewardedrAd();
    if (other != nullptr && other->IsAdReady()) {
        other->onAdFinished.push_back(std::move(method));
        other->rewardedAd->Show();
        return;
    }
    if (other != nullptr && other->rewardedAd != nullptr)
        other->rewardedAd->Load();
    // Only this request fails: listeners already here wait for an ad that is showing and get its outcome.
    method(AdResult::Failed);
}

void InterstitialAdMediation::AdLoaded() {
    // Readiness is asked from the ad's state when an ad is to be shown.
}

void InterstitialAdMediation::AdFailedToShow() {
    finish(AdResult::Failed);
    if (interstitialAd != nullptr)
        interstitialAd->Load();
}

void InterstitialAdMediation::AdClosed() {
    finish(AdResult::Finished);
    if (InterstitialAdroidAdUnitId == kCountedUnitId)
        Assets::Models::PlayerInfo::AdsWatched += 1;
    if (interstitialAd != nullptr)
        interstitialAd->Load();
}

void InterstitialAdMediation::finish(AdResult result) {
    // Taken out before the calls, so a listener that asks for another ad is not dropped with these.
    std::vector<Listener> listeners;
    listeners.swap(onAdFinished);
    for (auto& listener : listeners)
        listener(result);
}

}  // namespace Assets::Scripts::Ads
