#include "app/surveys/SurveyHandlerScript.h"

#include <fmt/format.h>

#include <atomic>
#include <coroutine>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/AppContext.h"
#include "app/services/CoinServer.h"
#include "base/Executors.h"
#include "engine/Node.h"
#include "platform/Platform.h"

namespace app::surveys {

using app::services::CoinServer;

namespace {

void logError(const std::string& line) {
    if (auto* log = platform::Get().log)
        log->Error(line);
}

// The server half's offers as the survey service takes them.
std::vector<platform::SurveyInfo> offersOf(const nlohmann::json& reply) {
    std::vector<platform::SurveyInfo> offers;
    const auto list = reply.find("offers");
    if (list == reply.end() || !list->is_array())
        return offers;
    for (const auto& o : *list) {
        if (!o.is_object() || !o.value("offerId", nlohmann::json()).is_string() ||
            !o.value("survey", nlohmann::json()).is_string())
            continue;
        const auto number = [&](const char* key) {
            const auto it = o.find(key);
            return it != o.end() && it->is_number_integer() ? it->get<std::int32_t>() : 0;
        };
        platform::SurveyInfo info;
        info.SurveyClass = o["survey"].get<std::string>();
        info.OfferId = o["offerId"].get<std::string>();
        info.RewardName = "Coins";
        info.RewardValue = number("reward");
        info.Loi = number("lengthSeconds") / 60.0;
        offers.push_back(std::move(info));
    }
    return offers;
}

struct OnWorker {
    bool await_ready() const noexcept { return base::WorkerPool::IsWorkerThread(); }
    void await_suspend(std::coroutine_handle<> h) const {
        base::workerPool().Post([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

// Counts a report from its start to its end. Reports run on a worker, so that the end of one needs
// nothing of the screen or the main thread once its survey was served.
struct RunningReport {
    explicit RunningReport(std::atomic<int>& count) : running(count) { running.fetch_add(1); }
    ~RunningReport() { running.fetch_sub(1); }
    RunningReport(const RunningReport&) = delete;
    RunningReport& operator=(const RunningReport&) = delete;
    std::atomic<int>& running;
};

base::Task<nlohmann::json> serve(CoinServer& coins, const std::string& offerId) {
    return coins.Request("surveyServe", {{"offer", offerId}}, /*changes=*/false);
}

// Reports the completion to the server half, which pays the offer's reward into the wallet
// (CoinServer writes it into the player's state and saves). A survey that was never served (begun offline)
// is served now; the server refuses it if it was answered too quickly to count.
base::Task<void> reportCompletion(app::AppContext& app, std::string offerId,
                                  base::Task<nlohmann::json> servedSurvey) {
    const auto holdsContext = app.HoldWork();
    const RunningReport running(app.surveys.reportsRunning);
    // Whatever the outcome, the wall's offers changed: the main thread asks for them again.
    struct Stale {
        SurveyState& surveys;
        ~Stale() {
            base::mainQueue().Post([&surveys = surveys] { surveys.offersStale = true; });
        }
    } stale{app.surveys};
    CoinServer& coins = app.coins;
    co_await OnWorker{};
    if (!servedSurvey.Valid())
        servedSurvey = serve(coins, offerId);
    auto serving = co_await servedSurvey.Settled();
    if (!serving.IsCompleted()) {
        serving = co_await serve(coins, offerId).Settled();
        if (!serving.IsCompleted()) {
            logError(fmt::format("Survey reward: the survey could not be served: {0}",
                                 serving.IsCanceled() ? std::string("canceled") : serving.Error()));
            co_return;
        }
    }
    const nlohmann::json& survey = serving.Result();
    if (!survey.contains("surveyId") || !survey["surveyId"].is_string()) {
        logError("Survey reward: the server served no survey id");
        co_return;
    }
    platform::FunctionData data{{"surveyId", survey["surveyId"].get<std::string>()}};
    auto completed = co_await coins.Request("surveyComplete", std::move(data), /*changes=*/true).Settled();
    if (!completed.IsCompleted())
        logError(fmt::format("Survey reward: the completion was not accepted: {0}",
                             completed.IsCanceled() ? std::string("canceled") : completed.Error()));
}

}  // namespace

void SurveyHandlerScript::OnCreate() {
    _service = platform::Get().surveys;
    if (_service == nullptr)
        return;
    platform::SurveyParams params;
    params.ApiKey = context<app::AppContext>().settings.surveyApiKey;
    params.IndicatorPosition = indicatorPosition;
    params.IndicatorPadding = indicatorPadding;
    params.ReleaseMode = releaseMode;
    params.RewardMode = rewardMode;
    params.OfferwallMode = offerwallMode;
    params.RequestId = context<app::AppContext>().player.account.userId;
    _service->Initialize(params);

    // Notifications arrive on the main thread; the weak pointer drops one that comes after this
    // component went away.
    std::weak_ptr<SurveyHandlerScript> self;
    for (const auto& component : node().components()) {
        if (component.get() == this)
            self = std::static_pointer_cast<SurveyHandlerScript>(component);
    }
    _startedSubscription = _service->SubscribeSurveyStarted([self](const platform::SurveyInfo& survey) {
        if (auto handler = self.lock())
            handler->SurveyStarted(survey);
    });
    _completedSubscription = _service->SubscribeSurveyCompleted([self](const platform::SurveyInfo& survey) {
        if (auto handler = self.lock())
            handler->SurveyCompleted(survey);
    });
    _receivedSubscription =
        _service->SubscribeSurveyReceived([self](const std::optional<platform::SurveyInfo>& survey) {
            if (auto handler = self.lock())
                handler->SurveyReceived(survey);
        });
    _subscribed = true;
    // The wall offers only what the server half offered this player.
    SurveyState& surveys = context<app::AppContext>().surveys;
    if (surveys.offersPlayer != params.RequestId) {
        surveys.offersPlayer = params.RequestId;
        surveys.offers.clear();
    }
    _service->SetOffers(surveys.offers);
    FetchOffers();
}

void SurveyHandlerScript::FetchOffers() {
    if (_service == nullptr || _fetchingOffers)
        return;
    _fetchingOffers = true;
    if (auto* clock = platform::Get().clock)
        _offersFetchedAt = clock->Now();
    std::weak_ptr<SurveyHandlerScript> self;
    for (const auto& component : node().components()) {
        if (component.get() == this)
            self = std::static_pointer_cast<SurveyHandlerScript>(component);
    }
    const std::string player = context<app::AppContext>().player.account.userId;
    app::AppContext& app = context<app::AppContext>();
    app.coins.Read(self, "surveyOffers", {},
                   [self, player, &app](const nlohmann::json* reply, const std::string& error) {
                       auto handler = self.lock();
                       if (!handler)
                           return;
                       handler->_fetchingOffers = false;
                       if (reply == nullptr) {
                           logError("Survey offers: the server half could not be asked: " + error);
                           return;
                       }
                       if (app.surveys.offersPlayer != player)
                           return;  // another player signed in meanwhile
                       app.surveys.offers = offersOf(*reply);
                       if (handler->_service != nullptr)
                           handler->_service->SetOffers(app.surveys.offers);
                   });
}

void SurveyHandlerScript::OnFrame() {
    if (_service == nullptr)
        return;
    // New offers after a survey ended, and now and then while the wall has none (the server half
    // withdraws offers nobody began and then makes new ones).
    const auto* clock = platform::Get().clock;
    const bool due = clock != nullptr && clock->Now() - _offersFetchedAt >= offersRetry;
    const bool stale = std::exchange(context<app::AppContext>().surveys.offersStale, false);
    if (!_fetchingOffers && (stale || (due && !_service->IsSurveyAvailable())))
        FetchOffers();
    if (surveyButton == nullptr || !surveyButton->attached())
        return;
    const bool available = _service->IsSurveyAvailable();
    if (surveyButton->node().activeSelf() != available)
        surveyButton->node().SetActive(available);
}

void SurveyHandlerScript::OnDisable() {
    if (_service == nullptr || !_subscribed)
        return;
    _service->Unsubscribe(_startedSubscription);
    _service->Unsubscribe(_completedSubscription);
    _service->Unsubscribe(_receivedSubscription);
    _subscribed = false;
}

void SurveyHandlerScript::ShowSurveyPanel() {
    if (_service != nullptr)
        _service->ShowSurveyPanel();
}

void SurveyHandlerScript::SurveyStarted(const platform::SurveyInfo& survey) {
    if (survey.RewardValue <= 0 || survey.OfferId.empty())
        return;  // the wall pays nothing for it, or it is no offer of the server half: nothing to claim
    app::AppContext& app = context<app::AppContext>();
    app.surveys.served[survey.OfferId] = serve(app.coins, survey.OfferId);
}

void SurveyHandlerScript::SurveyCompleted(const platform::SurveyInfo& survey) {
    app::AppContext& app = context<app::AppContext>();
    base::Task<nlohmann::json> servedSurvey;
    if (auto it = app.surveys.served.find(survey.OfferId); it != app.surveys.served.end()) {
        servedSurvey = it->second;
        app.surveys.served.erase(it);
    }
    if (surveyNotEligible || survey.RewardValue <= 0 || survey.OfferId.empty())
        return;
    (void)reportCompletion(app, survey.OfferId, std::move(servedSurvey));
}

void SurveyHandlerScript::SurveyReceived(const std::optional<platform::SurveyInfo>& survey) {
    surveyNotEligible = false;
    auto* log = platform::Get().log;
    if (log == nullptr)
        return;
    if (survey) {
        log->Info(fmt::format("Survey received: class {0}, cpa {1}, ir {2}, loi {3}, reward {4} {5}",
                              survey->SurveyClass, survey->Cpa, survey->Ir, survey->Loi, survey->RewardValue,
                              survey->RewardName));
    } else {
        log->Info("Survey offer wall received");
    }
}

void SurveyHandlerScript::UserNotEligible() {
    surveyNotEligible = true;
}

}  // namespace app::surveys
