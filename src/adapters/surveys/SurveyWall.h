// The survey wall: the app's survey service. It offers short surveys from its bank, one at a time or
// as an offer wall, each for a while; new ones arrive after a pause. The survey panel is an overlay
// that a frontend draws and answers through. Notifications reach the subscribers on the main thread
// (posted to the main queue), never inside the call that caused them.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adapters/surveys/SurveyBank.h"
#include "platform/Clock.h"
#include "platform/Overlay.h"
#include "platform/Random.h"
#include "platform/Surveys.h"

namespace adapters {

struct SurveyWallTiming {
    std::chrono::seconds FirstOffer{10};      // after Initialize
    std::chrono::seconds OfferLifetime{600};  // an offer nobody starts is withdrawn then
    std::chrono::seconds PauseMin{30};        // before the next offer arrives
    std::chrono::seconds PauseMax{120};
    std::size_t WallSize = 3;  // offers shown at once in offer-wall mode
};

class SurveyWall : public platform::SurveyService, public platform::OverlaySource {
  public:
    SurveyWall(const platform::Clock& clock, platform::Random& random,
               std::vector<SurveyDefinition> bank = DefaultSurveyBank(), SurveyWallTiming timing = {});
    ~SurveyWall() override;
    SurveyWall(const SurveyWall&) = delete;
    SurveyWall& operator=(const SurveyWall&) = delete;

    // platform::SurveyService. A key that is not in UUID form leaves the wall without offers;
    // InitializeError() says why.
    void Initialize(const platform::SurveyParams& params) override;
    bool IsSurveyAvailable() const override;
    void ShowSurveyPanel() override;
    // From the first call on, the wall offers only these, each answered by the bank's survey of its
    // class (an offer of a class the bank lacks is left out), with the offer's reward and length.
    void SetOffers(const std::vector<platform::SurveyInfo>& offers) override;
    platform::SubscriptionId SubscribeSurveyStarted(
        std::function<void(const platform::SurveyInfo&)> handler) override;
    platform::SubscriptionId SubscribeSurveyCompleted(
        std::function<void(const platform::SurveyInfo&)> handler) override;
    platform::SubscriptionId SubscribeSurveyReceived(
        std::function<void(const std::optional<platform::SurveyInfo>&)> handler) override;
    void Unsubscribe(platform::SubscriptionId id) override;

    // platform::OverlaySource: the survey panel while it is open. Actions: "close", "open:N" (an
    // offer of the wall), "answer:N" (a choice of the shown question).
    std::optional<platform::OverlayView> CurrentOverlay() override;
    void SetField(const std::string& fieldId, const std::string& value) override;
    void Activate(const std::string& actionId) override;

    // Per frame (frontends): lets offers arrive and expire with the clock. The queries above do the
    // same, so a frontend that never calls it still sees offers come and go.
    void Tick();

    // The small on-screen indicator a frontend may draw while a survey is on offer.
    struct Indicator {
        bool Visible = false;
        int Position = 0;  // 0 top left .. 5 bottom right
        int Padding = 30;
    };
    Indicator CurrentIndicator() const;

    std::optional<platform::SurveyParams> Params() const;
    std::string InitializeError() const;
    // The titles on offer now, in order (for frontends and tests).
    std::vector<std::string> OfferTitles() const;

  private:
    enum class Page { Closed, Empty, Wall, Question, ScreenedOut, Completed };
    struct Offer {
        std::size_t survey;
        std::chrono::system_clock::time_point expires;
        platform::SurveyInfo info;  // what the notifications carry
    };
    struct Subscribers;
    using TimePoint = std::chrono::system_clock::time_point;

    // All under _mutex. `refresh` collects the notifications to post once the lock is released.
    struct Pending {
        std::vector<platform::SurveyInfo> received;
        bool wallReceived = false;
        std::optional<platform::SurveyInfo> started;
        std::optional<platform::SurveyInfo> completed;
    };
    void refresh(TimePoint now, Pending& out) const;
    std::size_t capacity() const;
    std::chrono::seconds pause() const;
    void finishActive(TimePoint now, bool completed, Pending& out);
    void startSurvey(const Offer& offer, Pending& out);
    std::optional<std::size_t> bankIndexOf(const std::string& surveyClass) const;
    std::set<std::size_t>& done() const;
    void deliver(Pending pending) const;

    const platform::Clock& _clock;
    platform::Random& _random;
    const std::vector<SurveyDefinition> _bank;
    const SurveyWallTiming _timing;
    std::shared_ptr<Subscribers> _subscribers;

    mutable std::mutex _mutex;
    std::optional<platform::SurveyParams> _params;
    std::string _initError;
    mutable std::vector<Offer> _offers;
    mutable TimePoint _nextArrival{};
    // Per player (request id): the surveys finished in this round of the bank.
    mutable std::map<std::string, std::set<std::size_t>> _done;
    Page _page = Page::Closed;
    // The server half's offers (once it made any) and those finished or screened out here.
    std::optional<std::vector<platform::SurveyInfo>> _serverOffers;
    mutable std::set<std::string> _finishedOffers;
    std::optional<std::size_t> _active;  // bank index of the survey being answered
    platform::SurveyInfo _activeInfo;
    std::size_t _question = 0;
    int32_t _lastReward = 0;
};

}  // namespace adapters
