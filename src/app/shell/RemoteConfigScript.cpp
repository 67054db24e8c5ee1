/*
 * Fetches the economy values after a sign-in and brings them to the player's state.
 * InitializeServices subscribes a completion handler, names the user and the environment, and
 * starts the fetch; the handler runs ApplyRemoteSettings, which chooses the values by the fetch's
 * outcome and posts them to the main queue. Handler and posted task hold the link's target weakly,
 * so a completion that arrives after the context is gone writes nothing.
 */
#include "app/shell/RemoteConfigScript.h"

#include <cstdint>

#include "app/AppContext.h"
#include "app/models/Constants.h"
#include "app/models/PlayerState.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace app::shell {

namespace {

using app::models::Constants;
using app::models::EconomySettings;

void logInfo(const char* line) {
    if (auto* log = platform::Get().log)
        log->Info(line);
}

// The service is asked for whole numbers throughout; the amounts and durations kept as float are
// converted here and carry no fraction.
EconomySettings remoteValues(const platform::RemoteConfig& config) {
    auto get = [&](const char* key) { return config.GetInt(key, 0); };
    EconomySettings e;
    e.minimumWithdraw = static_cast<float>(get(Constants::MINIMUM_WITHDRAW));
    e.powerupPrices = {get(Constants::MULTIPLIER_11_COST), get(Constants::MULTIPLIER_15_COST),
                       get(Constants::MULTIPLIER_20_COST)};
    e.powerupMinutes = static_cast<float>(get(Constants::POWERUP_DURATION_MINUTES));
    e.cashoutWaitDays = static_cast<float>(get(Constants::CASHOUT_WAIT_DURATION_DAYS));
    e.referredBonusCoins = get(Constants::REFERRED_BONUS_COINS);
    e.referrerBonusCoins = get(Constants::REFERRER_BONUS_COINS);
    return e;
}

// The state is the main thread's: the values go there, and reach it only while its context lives
// (the context goes on the main thread too, so the check there holds).
void writeOnMain(const std::weak_ptr<RemoteSettingsLink::Target>& target, const EconomySettings& values) {
    // The task copies the values, because the caller's object is gone by the time the queue runs
    // it.
    base::mainQueue().Post([target, values] {
        if (auto t = target.lock())
            t->player.economy = values;
    });
}

}  // namespace

void RemoteConfigScript::InitializeServices(app::AppContext& context, const std::string& userId) {
    platform::RemoteConfig* service = platform::Get().remoteConfig;
    // Without a service the player's economy stays as it is.
    if (service == nullptr)
        return;
    RemoteSettingsLink& link = context.remoteSettings;
    {
        // Attached once per service: attaching it again at every sign-in would apply (and log) each
        // later fetch once per earlier sign-in.
        std::lock_guard lock(link._mutex);
        // Comparing the pointer lets a different service get a subscription of its own. The test
        // and the assignment below share one lock, so two sign-ins at the same moment cannot both
        // subscribe.
        if (link._subscribed != service) {
            std::weak_ptr<RemoteSettingsLink::Target> target = link._target;
            service->SubscribeFetchCompleted([target](const platform::ConfigResponse& response) {
                ApplyRemoteSettings(response, target);
            });
            link._subscribed = service;
        }
    }
    service->SetCustomUserId(userId);
    service->SetEnvironmentId(context.settings.environmentId);
    service->FetchConfigs();
}

void RemoteConfigScript::ApplyRemoteSettings(const platform::ConfigResponse& configResponse,
                                             const std::weak_ptr<RemoteSettingsLink::Target>& target) {
    if (configResponse.RequestStatus != platform::ConfigRequestStatus::Success) {
        // A default-made EconomySettings holds the built-in values; they also replace values an
        // earlier fetch had brought.
        writeOnMain(target, EconomySettings{});
        return;
    }
    switch (configResponse.RequestOrigin) {
        case platform::ConfigOrigin::Remote:
            logInfo("New settings loaded this session; update values accordingly.");
            if (auto* service = platform::Get().remoteConfig)
                writeOnMain(target, remoteValues(*service));
            break;
        // This case and the next only log: nothing is posted, and the state keeps the economy it
        // has.
        case platform::ConfigOrigin::Cached:
            logInfo("No settings loaded this session; using cached values from a previous session.");
            break;
        case platform::ConfigOrigin::Default:
            logInfo("No settings loaded this session; using default values.");
            break;
    }
}

}  // namespace app::shell
