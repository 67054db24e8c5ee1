// The remote configuration client: fetches an environment's values from the backend and keeps the
// last good ones in the data directory. A fetch that fails answers from that cache (status
// Success, origin Cached) when it holds the same environment, and Failed otherwise. Completion is
// reported to the subscribers on a worker thread.
#pragma once

#include <filesystem>
#include <memory>

#include "adapters/http/HttpClientOptions.h"
#include "platform/RemoteConfig.h"

namespace adapters {

namespace http {
class HttpTransport;
struct RemoteConfigState;
}  // namespace http

class HttpRemoteConfig final : public platform::RemoteConfig {
  public:
    HttpRemoteConfig(HttpClientOptions options, std::filesystem::path dataDir);
    ~HttpRemoteConfig() override;

    platform::SubscriptionId SubscribeFetchCompleted(
        std::function<void(const platform::ConfigResponse&)> handler) override;
    void Unsubscribe(platform::SubscriptionId id) override;
    void SetCustomUserId(const std::string& userId) override;
    void SetEnvironmentId(const std::string& environmentId) override;
    void FetchConfigs() override;
    int32_t GetInt(const std::string& key, int32_t defaultValue = 0) const override;

    // Where the last good values are kept.
    static std::filesystem::path cacheFile(const std::filesystem::path& dataDir);

  private:
    std::shared_ptr<http::RemoteConfigState> _state;  // shared with fetches in flight
    std::shared_ptr<http::HttpTransport> _transport;
};

}  // namespace adapters
