// An ad network the test drives: each ad is ready or not as the test says, and the test closes or
// fails the ad that is showing. Notifications run at once on the calling thread (the test's main
// thread), as the real network delivers them on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/Task.h"
#include "platform/Ads.h"

namespace testsupport {

class FakeAd : public platform::Ad {
  public:
    FakeAd(std::string unitId, bool rewarded) : _unitId(std::move(unitId)), _rewarded(rewarded) {}

    void Subscribe(platform::AdHandlers handlers) override;
    void Load() override;
    platform::AdState State() const override { return _state; }
    void Show() override;
    void SetMinimumViewingTime(std::chrono::milliseconds time) override { minimumViewingTime = time; }

    // Test side.
    const std::string& UnitId() const { return _unitId; }
    bool Rewarded() const { return _rewarded; }
    // Loaded (ready) or back to unloaded.
    void SetReady(bool ready);
    // When set, every Load makes the ad ready at once and reports it loaded.
    bool loadFills = false;
    // When set, the next Show reports failed-to-show at once.
    bool failNextShow = false;
    // Ends the showing ad: Closed or FailedToShow. False when no ad is showing.
    bool Close();
    bool FailShowing();

    int loads = 0;
    int shows = 0;
    // The last minimum the app asked for (the fake does not withhold the close).
    std::chrono::milliseconds minimumViewingTime{0};

  private:
    std::string _unitId;
    bool _rewarded;
    platform::AdState _state = platform::AdState::Unloaded;
    platform::AdHandlers _handlers;
};

class FakeAdService : public platform::AdService {
  public:
    base::Task<void> Initialize() override;
    std::shared_ptr<platform::Ad> CreateInterstitial(const std::string& adUnitId) override;
    std::shared_ptr<platform::Ad> CreateRewarded(const std::string& adUnitId) override;

    // Test side. The last ad made of each kind (null before one was made).
    std::shared_ptr<FakeAd> Interstitial() const { return _interstitial; }
    std::shared_ptr<FakeAd> Rewarded() const { return _rewarded; }
    // The showing ad of either kind, or null.
    std::shared_ptr<FakeAd> Showing() const;

    // How Initialize ends: completed (the default), faulted, or pending until the test ends it.
    enum class Init { Complete, Fail, Hold };
    Init init = Init::Complete;
    void CompleteHeldInitializations();
    int initializations = 0;
    // Ads made ready as soon as they are created.
    bool readyOnCreate = false;

  private:
    std::shared_ptr<FakeAd> make(const std::string& adUnitId, bool rewarded);

    std::shared_ptr<FakeAd> _interstitial;
    std::shared_ptr<FakeAd> _rewarded;
    std::vector<base::Completion<void>> _held;
};

}  // namespace testsupport
