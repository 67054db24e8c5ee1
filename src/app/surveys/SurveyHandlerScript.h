// Connects a screen to the survey service: starts it for the signed-in player with the offers the
// server half made to the player, shows the survey button while a survey is on offer, opens the
// survey panel, and has the server half serve each offer the player begins and pay it on completion
// (the offer's reward, without the coin multiplier, reaches the player's state with the server's wallet).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/Component.h"
#include "engine/Widgets.h"
#include "platform/Surveys.h"

namespace app::surveys {

class SurveyHandlerScript : public engine::Component {
  public:
    int indicatorPosition = 0;  // 0 top left .. 5 bottom right
    int32_t indicatorPadding = 30;
    bool releaseMode = true;
    bool rewardMode = true;
    bool offerwallMode = true;
    bool surveyNotEligible = false;
    std::shared_ptr<engine::Button> surveyButton;  // on a node of its own: hiding it must not stop us

    void OnCreate() override;
    void OnFrame() override;
    void OnDisable() override;
    bool takesTaps() const override { return false; }

    void ShowSurveyPanel();
    // Asks the server half for the player's offers and hands them to the survey service.
    void FetchOffers();
    void SurveyStarted(const platform::SurveyInfo& survey);
    void SurveyCompleted(const platform::SurveyInfo& survey);
    void SurveyReceived(const std::optional<platform::SurveyInfo>& survey);
    void UserNotEligible();

  private:
    platform::SurveyService* _service = nullptr;
    platform::SubscriptionId _startedSubscription = 0;
    platform::SubscriptionId _completedSubscription = 0;
    platform::SubscriptionId _receivedSubscription = 0;
    bool _subscribed = false;
    bool _fetchingOffers = false;
    std::chrono::system_clock::time_point _offersFetchedAt{};
    static constexpr std::chrono::seconds offersRetry{60};
};

}  // namespace app::surveys
