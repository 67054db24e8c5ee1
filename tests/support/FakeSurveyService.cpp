/*
 * Records what the app asks of the survey service and passes survey events from the test to the
 * app's handlers. App calls only store or count their input under one mutex, and the test reads
 * copies of it back. Handlers sit in three maps, one per kind of event, with ids drawn from one
 * shared counter. Start, Complete and Receive copy their map under the lock and call the handlers
 * after releasing it, in order of subscription.
 */
#include "support/FakeSurveyService.h"

#include <gtest/gtest.h>

namespace testsupport {

void FakeSurveyService::Initialize(const platform::SurveyParams& params) {
    std::lock_guard lock(_mutex);
    _inits.push_back(params);
}

bool FakeSurveyService::IsSurveyAvailable() const {
    std::lock_guard lock(_mutex);
    return _available;
}

void FakeSurveyService::ShowSurveyPanel() {
    std::lock_guard lock(_mutex);
    // Counts the request even while no survey is available; availability is not checked here.
    ++_panels;
}

void FakeSurveyService::SetOffers(const std::vector<platform::SurveyInfo>& offers) {
    std::lock_guard lock(_mutex);
    _offers = offers;
    // Goes up on each call, so handing over an equal or empty list still counts as an update.
    ++_offerUpdates;
}

std::vector<platform::SurveyInfo> FakeSurveyService::Offers() const {
    std::lock_guard lock(_mutex);
    return _offers;
}

int FakeSurveyService::OfferUpdates() const {
    std::lock_guard lock(_mutex);
    return _offerUpdates;
}

platform::SurveyInfo FakeSurveyService::Offered(const std::string& surveyClass) const {
    std::lock_guard lock(_mutex);
    for (const auto& offer : _offers)
        if (offer.SurveyClass == surveyClass)
            return offer;
    // ADD_FAILURE does not stop the test, so the caller goes on with a default-constructed survey.
    ADD_FAILURE() << "no offer of class " << surveyClass << " was handed to the survey service";
    return {};
}

platform::SubscriptionId FakeSurveyService::SubscribeSurveyStarted(
    std::function<void(const platform::SurveyInfo&)> handler) {
    std::lock_guard lock(_mutex);
    // With one counter for the three maps, an id is never reused: subscribing to started,
    // completed and received in turn gives 1, 2, 3.
    const auto id = _nextId++;
    _started.emplace(id, std::move(handler));
    return id;
}

platform::SubscriptionId FakeSurveyService::SubscribeSurveyCompleted(
    std::function<void(const platform::SurveyInfo&)> handler) {
    std::lock_guard lock(_mutex);
    const auto id = _nextId++;
    _completed.emplace(id, std::move(handler));
    return id;
}

platform::SubscriptionId FakeSurveyService::SubscribeSurveyReceived(
    std::function<void(const std::optional<platform::SurveyInfo>&)> handler) {
    std::lock_guard lock(_mutex);
    const auto id = _nextId++;
    _received.emplace(id, std::move(handler));
    return id;
}

void FakeSurveyService::Unsubscribe(platform::SubscriptionId id) {
    std::lock_guard lock(_mutex);
    // The id doesn't tell its kind, but it is in at most one map, so the other erases do nothing,
    // as with an unknown id.
    _started.erase(id);
    _completed.erase(id);
    _received.erase(id);
}

void FakeSurveyService::SetAvailable(bool available) {
    std::lock_guard lock(_mutex);
    _available = available;
}

void FakeSurveyService::Start(const platform::SurveyInfo& survey) {
    // The mutex is not recursive, so a handler that subscribes, unsubscribes or sets offers would
    // deadlock if called under the lock. A handler removed during the loop is still called from
    // this copy.
    decltype(_started) handlers;
    {
        std::lock_guard lock(_mutex);
        handlers = _started;
    }
    for (auto& [id, handler] : handlers)
        handler(survey);
}

void FakeSurveyService::Complete(const platform::SurveyInfo& survey) {
    decltype(_completed) handlers;
    {
        std::lock_guard lock(_mutex);
        handlers = _completed;
    }
    for (auto& [id, handler] : handlers)
        handler(survey);
}

void FakeSurveyService::Receive(const std::optional<platform::SurveyInfo>& survey) {
    decltype(_received) handlers;
    {
        std::lock_guard lock(_mutex);
        handlers = _received;
    }
    for (auto& [id, handler] : handlers)
        handler(survey);
}

std::vector<platform::SurveyParams> FakeSurveyService::Initializations() const {
    std::lock_guard lock(_mutex);
    return _inits;
}

int FakeSurveyService::PanelsShown() const {
    std::lock_guard lock(_mutex);
    return _panels;
}

std::size_t FakeSurveyService::CompletedSubscribers() const {
    std::lock_guard lock(_mutex);
    return _completed.size();
}

std::size_t FakeSurveyService::ReceivedSubscribers() const {
    std::lock_guard lock(_mutex);
    return _received.size();
}

}  // namespace testsupport
