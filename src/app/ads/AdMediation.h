// What the two ad controllers share: show this controller's ad on request, or the other
// controller's ad when its own is not ready, and report exactly one AdResult per request.
//
// The server must be able to vouch for a view, so an ad of a counted unit is shown only once the ad
// server has served it (adServe: its id and the minimum viewing time, which the ad network is told),
// and its close is reported (adComplete) for a one-time completion token that the result carries.
// No server, or a refused completion: the ad still ends Finished when it was closed, without a token.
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

namespace app::models {
struct PlayerState;
}

namespace app::services {
class CoinServer;
}

namespace app::ads {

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
    using AdResult = app::enums::AdResultEnum::AdResult;
    // `token`: the server's one-time completion token of the watched ad; empty when the ad failed,
    // was of a unit that does not count, or the server did not vouch for it.
    using Listener = std::function<void(AdResult result, const std::string& token)>;

    // Callers waiting for the outcome of the ad that is showing.
    std::vector<Listener> onAdFinished;

    // Returns at once; `method` later receives Failed or Finished, exactly once, on the main thread,
    // also when the screen of this controller has gone by then (an ad being served or shown keeps its
    // controller alive until its outcome is known). When neither controller's ad is ready, `method`
    // receives Failed before ShowAd returns.
    void ShowAd(Listener method);

    // Notifications of the ad service for this controller's ad (main thread).
    void AdLoaded();
    void AdFailedToShow();
    void AdClosed();

    // Whether the ad exists and has loaded, and is not already being served or shown; the other
    // states (and no ad yet) count as not ready.
    bool IsAdReady() const;

    void OnCreate() override;
    bool takesTaps() const override { return false; }

  protected:
    // The controller's own ad object (absent until initialisation made it).
    virtual std::shared_ptr<platform::Ad>& ownAd() = 0;
    virtual std::shared_ptr<platform::Ad> createAd(platform::AdService& ads) = 0;
    // The controller of the other kind on the current screen, or null.
    virtual std::shared_ptr<AdMediation> otherController() const = 0;
    // Whether a closed ad of this controller counts towards the wallet's ads watched; only those are
    // served and completed through the server.
    virtual bool countsWatchedAds() const = 0;
    virtual const std::string& unitId() const = 0;

  private:
    const std::shared_ptr<platform::Ad>& ad() const { return const_cast<AdMediation*>(this)->ownAd(); }
    void finish(AdResult result, const std::string& token = {});
    // Has the ad served and shows it, keeping this controller alive until its outcome is known: the
    // player is watching it, so its outcome must reach the listeners even after the screen is gone.
    void show();
    // The keep-alive of show, handed back when the ad has ended (null when there was none).
    std::shared_ptr<AdMediation> release();

    bool _busy = false;     // from show until the outcome
    std::string _servedId;  // the server's id of the ad being shown; empty when not served
    // The app's function calls, taken from the screen when an ad is shown: its end may come after
    // the screen has gone, and the app's context outlives every screen.
    app::services::CoinServer* _coins = nullptr;
    app::models::PlayerState* _player = nullptr;  // the state the counted ad goes into
};

}  // namespace app::ads
