// The local ad network: the app's ad service. It fills ad requests with full-screen house ads (a
// picture and a caption) after a load time and with a fill rate, and a shown ad stays up for a minimum
// viewing time before its close control appears. Time is read from the clock, so the network keeps
// going whether or not a frontend calls Tick(). The showing ad is an overlay that a frontend draws and
// closes. Notifications reach the ads' subscribers on the main thread (posted to the main queue),
// never inside the call that caused them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Ads.h"
#include "platform/Clock.h"
#include "platform/Overlay.h"
#include "platform/Random.h"

namespace adapters {

struct LocalAdSettings {
    double FillRate = 0.9;  // chance, 0 to 1, that a load brings an ad
    std::chrono::milliseconds LoadTime{1500};
    // Before the ad can be closed; an ad asked for a longer one (SetMinimumViewingTime) keeps that.
    std::chrono::milliseconds MinimumViewingTime{5000};
    std::chrono::milliseconds InitializeTime{300};
};

// What the network shows now, for a frontend to draw.
struct ShowingAd {
    std::string UnitId;
    bool Rewarded = false;
    std::string PictureId;
    std::string Caption;
    double SecondsLeft = 0;  // of the minimum viewing time
    bool Closable = false;
};

class LocalAdNetwork : public platform::AdService, public platform::OverlaySource {
  public:
    LocalAdNetwork(const platform::Clock& clock, platform::Random& random, LocalAdSettings settings = {});
    ~LocalAdNetwork() override;
    LocalAdNetwork(const LocalAdNetwork&) = delete;
    LocalAdNetwork& operator=(const LocalAdNetwork&) = delete;

    // platform::AdService. Every call of Initialize ends together with the first one.
    base::Task<void> Initialize() override;
    std::shared_ptr<platform::Ad> CreateInterstitial(const std::string& adUnitId) override;
    std::shared_ptr<platform::Ad> CreateRewarded(const std::string& adUnitId) override;

    // Lets due loads and the initialisation finish by the clock (queries do the same). Any thread.
    void Tick();

    std::optional<ShowingAd> Showing() const;
    // Closes the showing ad once its minimum viewing time is over; false otherwise.
    bool Close();
    // Ends the showing ad as failed to show (the display was lost); false when none shows.
    bool FailShowing();

    // platform::OverlaySource: the showing ad with a "close" action, enabled once it may be closed.
    std::optional<platform::OverlayView> CurrentOverlay() override;
    void SetField(const std::string& fieldId, const std::string& value) override;
    void Activate(const std::string& actionId) override;

    const LocalAdSettings& Settings() const;

    struct Shared;  // state the ads share with the network; public for the ad objects only

  private:
    std::shared_ptr<Shared> _shared;
};

}  // namespace adapters
