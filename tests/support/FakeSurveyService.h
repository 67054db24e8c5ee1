// A survey service the test drives: it reports what the app asked of it, and the test decides when a
// survey is available, completed or received. Notifications run at once on the calling thread (the
// test's main thread), as the real service delivers them on the main thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Surveys.h"

namespace testsupport {

class FakeSurveyService : public platform::SurveyService {
  public:
    void Initialize(const platform::SurveyParams& params) override;
    bool IsSurveyAvailable() const override;
    void ShowSurveyPanel() override;
    void SetOffers(const std::vector<platform::SurveyInfo>& offers) override;
    platform::SubscriptionId SubscribeSurveyStarted(
        std::function<void(const platform::SurveyInfo&)> handler) override;
    platform::SubscriptionId SubscribeSurveyCompleted(
        std::function<void(const platform::SurveyInfo&)> handler) override;
    platform::SubscriptionId SubscribeSurveyReceived(
        std::function<void(const std::optional<platform::SurveyInfo>&)> handler) override;
    void Unsubscribe(platform::SubscriptionId id) override;

    // Test side.
    void SetAvailable(bool available);
    void Start(const platform::SurveyInfo& survey);
    void Complete(const platform::SurveyInfo& survey);
    void Receive(const std::optional<platform::SurveyInfo>& survey);
    std::vector<platform::SurveyParams> Initializations() const;
    int PanelsShown() const;
    // The offers the app handed over last (empty list before any), and the one of `surveyClass`
    // among them, as the wall's notifications carry it (test fails when there is none).
    std::vector<platform::SurveyInfo> Offers() const;
    int OfferUpdates() const;
    platform::SurveyInfo Offered(const std::string& surveyClass) const;
    std::size_t CompletedSubscribers() const;
    std::size_t ReceivedSubscribers() const;

  private:
    mutable std::mutex _mutex;
    bool _available = false;
    int _panels = 0;
    std::vector<platform::SurveyInfo> _offers;
    int _offerUpdates = 0;
    std::vector<platform::SurveyParams> _inits;
    platform::SubscriptionId _nextId = 1;
    std::map<platform::SubscriptionId, std::function<void(const platform::SurveyInfo&)>> _started;
    std::map<platform::SubscriptionId, std::function<void(const platform::SurveyInfo&)>> _completed;
    std::map<platform::SubscriptionId, std::function<void(const std::optional<platform::SurveyInfo>&)>>
        _received;
};

}  // namespace testsupport
