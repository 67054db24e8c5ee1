#include "app/surveys/SurveyHandlerScript.h"

#include <fmt/format.h>

#include "app/models/Coins.h"
#include "app/models/PlayerInfo.h"
#include "app/services/SaveService.h"
#include "engine/Node.h"
#include "platform/Platform.h"

using Assets::Models::PlayerInfo;

void SurveyHandlerScript::OnCreate() {
    _service = platform::Get().surveys;
    if (_service == nullptr)
        return;
    platform::SurveyParams params;
    params.ApiKey = apiKey;
    params.IndicatorPosition = indicatorPosition;
    params.IndicatorPadding = indicatorPadding;
    params.ReleaseMode = releaseMode;
    params.RewardMode = rewardMode;
    params.OfferwallMode = offerwallMode;
    params.RequestId = PlayerInfo::UserId.get();
    _service->Initialize(params);

    // Notifications arrive on the main thread; the weak pointer drops one that comes after this
    // component went away.
    std::weak_ptr<SurveyHandlerScript> self;
    for (const auto& component : node().components()) {
        if (component.get() == this)
            self = std::static_pointer_cast<SurveyHandlerScript>(component);
    }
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
}

void SurveyHandlerScript::OnFrame() {
    if (_service == nullptr || surveyButton == nullptr || !surveyButton->attached())
        return;
    const bool available = _service->IsSurveyAvailable();
    if (surveyButton->node().activeSelf() != available)
        surveyButton->node().SetActive(available);
}

void SurveyHandlerScript::OnDisable() {
    if (_service == nullptr || !_subscribed)
        return;
    _service->Unsubscribe(_completedSubscription);
    _service->Unsubscribe(_receivedSubscription);
    _subscribed = false;
}

void SurveyHandlerScript::ShowSurveyPanel() {
    if (_service != nullptr)
        _service->ShowSurveyPanel();
}

void SurveyHandlerScript::SurveyCompleted(const platform::SurveyInfo& survey) {
    if (surveyNotEligible)
        return;
    const int32_t reward = survey.RewardValue;
    Assets::Models::Credit(PlayerInfo::CoinsFromPoll, reward);
    Assets::Models::Credit(PlayerInfo::Balance, reward);
    if (!PlayerInfo::ReferrerRefCode.empty())
        Assets::Models::Credit(PlayerInfo::EarnedForRef, reward);
    (void)Assets::Services::SaveService::SaveUserData();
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
