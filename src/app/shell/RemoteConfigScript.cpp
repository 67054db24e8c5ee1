/*
 * Fetches the economy settings for a signed-in player and stores them in static fields of
 * PlayerInfo and PowerupPrices. InitializeServices attaches ApplyRemoteSettings to the platform
 * service, then starts the fetch; the values arrive later through that handler. A failed fetch
 * writes the built-in values, a successful remote one writes the service's values.
 */
#include "app/shell/RemoteConfigScript.h"

#include <cstdint>
#include <mutex>

#include "app/models/Constants.h"
#include "app/models/PlayerInfo.h"
#include "app/models/PowerupPrices.h"
#include "platform/Platform.h"

namespace {

using Assets::Constants;
using Assets::Models::PlayerInfo;
using Assets::Models::PowerupPrices;

// The handler is attached once per service: attaching it again at every sign-in would apply (and
// log) each later fetch once per earlier sign-in.
std::mutex subscriptionMutex;
// Only compared by address, to tell whether the current service already has the handler.
platform::RemoteConfig* subscribedService = nullptr;  // under subscriptionMutex

void logInfo(const char* line) {
    if (auto* log = platform::Get().log)
        log->Info(line);
}

// Sets the same eight fields as writeRemoteValues; a new setting has to be added to both, or it
// would keep a stale value on one of the two paths.
void writeBuiltInValues() {
    PlayerInfo::MinimumWithdraw = 10000.0f;
    PowerupPrices::Multiplier11 = 200;
    PowerupPrices::Multiplier15 = 1000;
    PowerupPrices::Multiplier20 = 2000;
    PlayerInfo::PowerupDurationMinutes = 60.0f;
    PlayerInfo::CashoutWaitDays = 3.0f;
    PlayerInfo::ReferredBonusCoins = 500;
    PlayerInfo::ReferrerBonusCoins = 300;
}

void writeRemoteValues(const platform::RemoteConfig& config) {
    // 0 is the fallback passed for each key. The service is read in integers, so the float
    // settings can only receive whole numbers, such as 3 becoming 3.0f.
    auto get = [&](const char* key) { return config.GetInt(key, 0); };
    PlayerInfo::MinimumWithdraw = static_cast<float>(get(Constants::MINIMUM_WITHDRAW));
    PowerupPrices::Multiplier11 = get(Constants::MULTIPLIER_11_COST);
    PowerupPrices::Multiplier15 = get(Constants::MULTIPLIER_15_COST);
    PowerupPrices::Multiplier20 = get(Constants::MULTIPLIER_20_COST);
    PlayerInfo::PowerupDurationMinutes = static_cast<float>(get(Constants::POWERUP_DURATION_MINUTES));
    PlayerInfo::CashoutWaitDays = static_cast<float>(get(Constants::CASHOUT_WAIT_DURATION_DAYS));
    PlayerInfo::ReferredBonusCoins = get(Constants::REFERRED_BONUS_COINS);
    PlayerInfo::ReferrerBonusCoins = get(Constants::REFERRER_BONUS_COINS);
}

}  // namespace

void RemoteConfigScript::InitializeServices(const std::string& userId) {
    platform::RemoteConfig* service = platform::Get().remoteConfig;
    if (service == nullptr)
        return;
    {
        // The lock covers only the check and the subscription and is released before the fetch.
        // Subscribing first means that the handler is in place when the fetch completes.
        std::lock_guard lock(subscriptionMutex);
        if (subscribedService != service) {
            service->SubscribeFetchCompleted(&RemoteConfigScript::ApplyRemoteSettings);
            subscribedService = service;
        }
    }
    service->SetCustomUserId(userId);
    service->SetEnvironmentId(Constants::ENVIRONMENT_ID);
    service->FetchConfigs();
}

void RemoteConfigScript::ApplyRemoteSettings(const platform::ConfigResponse& configResponse) {
    if (configResponse.RequestStatus != platform::ConfigRequestStatus::Success) {
        writeBuiltInValues();
        return;
    }
    // Only the Remote origin writes values; the other two log a line and leave the fields as they
    // are.
    switch (configResponse.RequestOrigin) {
        case platform::ConfigOrigin::Remote:
            logInfo("New settings loaded this session; update values accordingly.");
            if (auto* service = platform::Get().remoteConfig)
                writeRemoteValues(*service);
            break;
        case platform::ConfigOrigin::Cached:
            logInfo("No settings loaded this session; using cached values from a previous session.");
            break;
        case platform::ConfigOrigin::Default:
            logInfo("No settings loaded this session; using default values.");
            break;
    }
}

void RemoteConfigScript::ResetForTests() {
    std::lock_guard lock(subscriptionMutex);
    // With no address remembered, the next InitializeServices subscribes again, even if a new
    // service happens to lie at the old one's address.
    subscribedService = nullptr;
}
