// The ad mediation service: interstitial and rewarded ads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/Task.h"

namespace platform {

enum class AdState { Unloaded, Loading, Loaded, Showing };

// Notifications of one ad object; each is delivered on the main thread.
struct AdHandlers {
    std::function<void()> Loaded;
    std::function<void()> FailedToShow;
    std::function<void()> Closed;
};

class Ad {
  public:
    virtual ~Ad() = default;
    virtual void Subscribe(AdHandlers handlers) = 0;
    // Starts loading; nothing is awaited. A load already under way is left to finish.
    virtual void Load() = 0;
    virtual AdState State() const = 0;
    // Shows a loaded ad; later exactly one FailedToShow or Closed notification follows.
    virtual void Show() = 0;
    // The ad server's minimum for a view to count: the ads shown from now on stay up, their close
    // control withheld, at least this long (or the network's own minimum, when that is longer).
    virtual void SetMinimumViewingTime(std::chrono::milliseconds time) { (void)time; }
};

class AdService {
  public:
    virtual ~AdService() = default;
    // Initialises the services layer with default options.
    virtual base::Task<void> Initialize() = 0;
    virtual std::shared_ptr<Ad> CreateInterstitial(const std::string& adUnitId) = 0;
    virtual std::shared_ptr<Ad> CreateRewarded(const std::string& adUnitId) = 0;
};

}  // namespace platform
