// The survey offer-wall service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SurveyParams {
    std::string ApiKey;
    int IndicatorPosition = 0;  // 0 top left .. 5 bottom right
    int IndicatorPadding = 30;
    bool ReleaseMode = true;
    bool RewardMode = true;
    bool OfferwallMode = true;
    std::string RequestId;  // the player
};

struct SurveyInfo {
    std::string SurveyClass;
    double Cpa = 0;
    double Ir = 0;
    double Loi = 0;
    std::string RewardName;
    int32_t RewardValue = 0;
    std::string OfferId;  // the offer of the wall's server half this survey answers; empty for none
};

using SubscriptionId = uint64_t;

class SurveyService {
  public:
    virtual ~SurveyService() = default;
    virtual void Initialize(const SurveyParams& params) = 0;
    // Cheap: asked every frame.
    virtual bool IsSurveyAvailable() const = 0;
    virtual void ShowSurveyPanel() = 0;
    // The offers the wall's server half made to the player (class, reward, length in minutes, offer
    // id): from the first call on the wall offers only these, as places on it free up.
    virtual void SetOffers(const std::vector<SurveyInfo>& offers) = 0;
    // Notifications arrive on the main thread.
    // The player began answering a survey: the moment its server half serves it.
    virtual SubscriptionId SubscribeSurveyStarted(std::function<void(const SurveyInfo&)> handler) = 0;
    virtual SubscriptionId SubscribeSurveyCompleted(std::function<void(const SurveyInfo&)> handler) = 0;
    // Without a description when the offer wall as a whole was received.
    virtual SubscriptionId SubscribeSurveyReceived(
        std::function<void(const std::optional<SurveyInfo>&)> handler) = 0;
    virtual void Unsubscribe(SubscriptionId id) = 0;
};

}  // namespace platform
