// The remote configuration service: integer values by key, per environment and user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Surveys.h"  // SubscriptionId

namespace platform {

enum class ConfigRequestStatus { None = 0, Failed = 1, Success = 2, Pending = 3 };
enum class ConfigOrigin { Default = 0, Cached = 1, Remote = 2 };

struct ConfigResponse {
    ConfigRequestStatus RequestStatus = ConfigRequestStatus::None;
    ConfigOrigin RequestOrigin = ConfigOrigin::Default;
};

class RemoteConfig {
  public:
    virtual ~RemoteConfig() = default;
    virtual SubscriptionId SubscribeFetchCompleted(std::function<void(const ConfigResponse&)> handler) = 0;
    virtual void Unsubscribe(SubscriptionId id) = 0;
    virtual void SetCustomUserId(const std::string& userId) = 0;
    virtual void SetEnvironmentId(const std::string& environmentId) = 0;
    // Starts a fetch (the user and app attribute records are empty); completion is reported to the
    // subscribers, on a worker thread.
    virtual void FetchConfigs() = 0;
    // The fetched configuration's whole-number value, or defaultValue when the key is absent.
    virtual int32_t GetInt(const std::string& key, int32_t defaultValue = 0) const = 0;
};

}  // namespace platform
