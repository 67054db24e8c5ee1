#include "app/ads/AdMediation.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "app/AppContext.h"
#include "app/services/CoinServer.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace app::ads {

namespace {

using app::services::CoinServer;

void logError(const std::string& line) {
    if (platform::Log* log = platform::Get().log)
        log->Error(line);
}

// Controllers whose ad is showing (main thread). Held here rather than by the controller itself, so an
// ad that never ends (a test that leaves one open) leaves no ownership cycle behind.
std::vector<std::shared_ptr<AdMediation>>& showingControllers() {
    static std::vector<std::shared_ptr<AdMediation>> showing;
    return showing;
}

}  // namespace

void AdMediation::OnCreate() {
    platform::AdService* ads = platform::Get().ads;
    if (ads == nullptr)
        return;
    std::weak_ptr<AdMediation> weak = shared_from_this();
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
        std::shared_ptr<platform::Ad>& ad = self->ownAd();
        ad = self->createAd(*ads);
        if (!ad)
            return;
        // No reward notification: closing a rewarded ad counts as finished, watched to the end or not.
        ad->Subscribe({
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
        ad->Load();
    };
    ads->Initialize().OnEnded([resume](const base::Task<void>& init) {
        if (base::isMainThread()) {
            resume(init);
        } else {
            base::mainQueue().Post([resume, init] { resume(init); });
        }
    });
}

bool AdMediation::IsAdReady() const {
    return !_busy && ad() != nullptr && ad()->State() == platform::AdState::Loaded;
}

void AdMediation::ShowAd(Listener method) {
    if (IsAdReady()) {
        onAdFinished.push_back(std::move(method));
        show();
        return;
    }
    if (ownAd() != nullptr)
        ownAd()->Load();
    const auto other = otherController();
    if (other != nullptr && other->IsAdReady()) {
        other->onAdFinished.push_back(std::move(method));
        other->show();
        return;
    }
    if (other != nullptr && other->ownAd() != nullptr)
        other->ownAd()->Load();
    // Only this request fails: listeners already here wait for an ad that is showing and get its outcome.
    method(AdResult::Failed, {});
}

void AdMediation::show() {
    auto& showing = showingControllers();
    if (std::find(showing.begin(), showing.end(), shared_from_this()) == showing.end())
        showing.push_back(shared_from_this());
    _busy = true;
    _servedId.clear();
    if (!countsWatchedAds()) {
        ownAd()->Show();
        return;
    }
    _coins = &context<app::AppContext>().coins;
    _player = &context<app::AppContext>().player;
    _coins->Read(CoinServer::Always(), "adServe", {{"unit", unitId()}},
                 [self = shared_from_this()](const nlohmann::json* reply, const std::string& error) {
                     const std::string adId = reply != nullptr ? reply->value("adId", "") : "";
                     if (adId.empty() || self->ownAd() == nullptr) {
                         logError(fmt::format("no ad served for {}: {}", self->unitId(),
                                              reply != nullptr ? "no ad id" : error));
                         const auto keep = self->release();
                         self->finish(AdResult::Failed);
                         return;
                     }
                     self->_servedId = adId;
                     const auto minimum = std::chrono::milliseconds(
                         std::max<std::int64_t>(0, reply->value("minimumViewMillis", std::int64_t{0})));
                     self->ownAd()->SetMinimumViewingTime(minimum);
                     self->ownAd()->Show();
                 });
}

std::shared_ptr<AdMediation> AdMediation::release() {
    auto& showing = showingControllers();
    const auto it = std::find(showing.begin(), showing.end(), shared_from_this());
    if (it == showing.end())
        return nullptr;
    std::shared_ptr<AdMediation> kept = std::move(*it);
    showing.erase(it);
    _busy = false;
    return kept;
}

void AdMediation::AdLoaded() {
    // Readiness is asked from the ad's state when an ad is to be shown.
}

void AdMediation::AdFailedToShow() {
    // Kept to the end of this call: the controller may be alive only through it.
    const std::shared_ptr<AdMediation> keep = release();
    _servedId.clear();
    finish(AdResult::Failed);
    if (ownAd() != nullptr)
        ownAd()->Load();
}

void AdMediation::AdClosed() {
    if (countsWatchedAds() && _player != nullptr)
        _player->wallet.adsWatched += 1;
    if (ownAd() != nullptr)
        ownAd()->Load();
    const std::string served = std::exchange(_servedId, std::string());
    if (served.empty()) {
        const std::shared_ptr<AdMediation> keep = release();
        finish(AdResult::Finished);
        return;
    }
    // The server's clock decides whether the view was long enough; its token is what pays.
    _coins->Change(CoinServer::Always(), "adComplete", {{"adId", served}},
                   [self = shared_from_this()](const nlohmann::json* reply, const std::string& error) {
                       const std::string token = reply != nullptr ? reply->value("token", "") : "";
                       if (token.empty())
                           logError(fmt::format("the server did not confirm the ad: {}",
                                                reply != nullptr ? "no token" : error));
                       const auto keep = self->release();
                       self->finish(AdResult::Finished, token);
                   });
}

void AdMediation::finish(AdResult result, const std::string& token) {
    // Taken out before the calls, so a listener that asks for another ad is not dropped with these.
    std::vector<Listener> listeners;
    listeners.swap(onAdFinished);
    for (auto& listener : listeners)
        listener(result, token);
}

}  // namespace app::ads
