/*
 * Moves each fake ad through its states on the calling thread and calls the subscribed handlers
 * from within Load, Show, Close and FailShowing. The service creates the ads, remembers the newest
 * of each kind for the test, and ends Initialize as the init field says.
 */
#include "support/FakeAdService.h"

namespace testsupport {

void FakeAd::Subscribe(platform::AdHandlers handlers) {
    _handlers = std::move(handlers);
}

void FakeAd::Load() {
    ++loads;
    // An ad already loaded or showing keeps its state, and Loaded is not reported again.
    if (_state == platform::AdState::Showing || _state == platform::AdState::Loaded)
        return;
    if (loadFills) {
        _state = platform::AdState::Loaded;
        if (_handlers.Loaded)
            _handlers.Loaded();
    } else {
        // The ad stays here until the test calls SetReady, which changes the state without calling
        // a handler.
        _state = platform::AdState::Loading;
    }
}

void FakeAd::Show() {
    ++shows;
    // Showing an ad that is not loaded fails just like a scripted failure, and either one clears
    // failNextShow.
    if (failNextShow || _state != platform::AdState::Loaded) {
        failNextShow = false;
        _state = platform::AdState::Unloaded;
        if (_handlers.FailedToShow)
            _handlers.FailedToShow();
        return;
    }
    _state = platform::AdState::Showing;
}

void FakeAd::SetReady(bool ready) {
    _state = ready ? platform::AdState::Loaded : platform::AdState::Unloaded;
}

bool FakeAd::Close() {
    if (_state != platform::AdState::Showing)
        return false;
    // The state changes before the handler runs, so a Load called from within Closed is not turned
    // away as still showing.
    _state = platform::AdState::Unloaded;
    if (_handlers.Closed)
        _handlers.Closed();
    return true;
}

bool FakeAd::FailShowing() {
    if (_state != platform::AdState::Showing)
        return false;
    _state = platform::AdState::Unloaded;
    if (_handlers.FailedToShow)
        _handlers.FailedToShow();
    return true;
}

base::Task<void> FakeAdService::Initialize() {
    ++initializations;
    switch (init) {
        case Init::Complete:
            return base::Task<void>::FromResult();
        case Init::Fail:
            return base::Task<void>::FromError("ad services are not available");
        case Init::Hold:
            break;
    }
    base::Completion<void> held;
    _held.push_back(held);
    return held.GetTask();
}

void FakeAdService::CompleteHeldInitializations() {
    // The list is moved out first, so an Initialize called while these complete joins the emptied
    // _held, not the vector being looped over.
    auto held = std::move(_held);
    _held.clear();
    for (auto& c : held)
        c.SetResult();
}

std::shared_ptr<platform::Ad> FakeAdService::CreateInterstitial(const std::string& adUnitId) {
    return _interstitial = make(adUnitId, false);
}

std::shared_ptr<platform::Ad> FakeAdService::CreateRewarded(const std::string& adUnitId) {
    return _rewarded = make(adUnitId, true);
}

std::shared_ptr<FakeAd> FakeAdService::Showing() const {
    // The interstitial is checked first, so it is the answer if both are showing.
    for (const auto& ad : {_interstitial, _rewarded}) {
        if (ad && ad->State() == platform::AdState::Showing)
            return ad;
    }
    return nullptr;
}

std::shared_ptr<FakeAd> FakeAdService::make(const std::string& adUnitId, bool rewarded) {
    auto ad = std::make_shared<FakeAd>(adUnitId, rewarded);
    if (readyOnCreate)
        ad->SetReady(true);
    return ad;
}

}  // namespace testsupport
