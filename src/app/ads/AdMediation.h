// What the two ad controllers share: show this controller's ad on request, or the other
// controller's ad when its own is not ready, and report exactly one AdResult per request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/enums/Enums.h"
#include "engine/Component.h"
#include "engine/Engine.h"
#include "platform/Ads.h"

namespace Assets::Scripts::Ads {

// The component of the current screen's node `nodeName`, or null: the controllers find each other (and
// the shell finds them) in whatever screen is showing, since screens come and go.
template <class C>
std::shared_ptr<C> componentInCurrentScene(std::string_view nodeName) {
    engine::Engine* engine = engine::Engine::Current();
    engine::Scene* scene = engine != nullptr ? engine->CurrentScene() : nullptr;
    engine::Node* node = scene != nullptr ? scene->FindNode(nodeName) : nullptr;
    return node != nullptr ? node->GetComponent<C>() : nullptr;
}

class AdMediation : public engine::Component, public std::enable_shared_from_this<AdMediation> {
  public:
    using AdResult = Assets::Enums::AdResultEnum::AdResult;
    using Listener = std::function<void(AdResult)>;

    // Callers waiting for the outcome of the ad that is showing.
    std::vector<Listener> onAdFinished;

    // Returns at once; `method` later receives Failed or Finished, exactly once, also when the screen
    // of this controller has gone by then (a showing ad keeps its controller alive until it ends).
    void ShowAd(Listener method);

    // Notifications of the ad service for this controller's ad (main thread).
    void AdLoaded();
    void AdFailedToShow();
    void AdClosed();

    // Whether the ad exists and has loaded; the other states (and no ad yet) count as not ready.
    bool IsAdReady() const;

    void OnCreate() override;
    bool takesTaps() const override { return false; }

  protected:
    // The controller's own ad object (absent until initialisation made it).
    virtual std::shared_ptr<platform::Ad>& ownAd() = 0;
    virtual std::shared_ptr<platform::Ad> createAd(platform::AdService& ads) = 0;
    // The controller of the other kind on the current screen, or null.
    virtual std::shared_ptr<AdMediation> otherController() const = 0;
    // Whether a closed ad of this controller counts towards PlayerInfo::AdsWatched.
    virtual bool countsWatchedAds() const = 0;

  private:
    const std::shared_ptr<platform::Ad>& ad() const { return const_cast<AdMediation*>(this)->ownAd(); }
    void finish(AdResult result);
    // Shows the ad, keeping this controller alive until it ends: the player is watching it, so its
    // outcome must reach the listeners even after the screen is gone.
    void show();
    // The keep-alive of show, handed back when the ad has ended (null when there was none).
    std::shared_ptr<AdMediation> release();
};

}  // namespace Assets::Scripts::Ads
