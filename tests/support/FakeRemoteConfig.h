// A remote configuration service the test answers: it records the user, environment and fetches the
// app asked for, and reports a completion with the values the test sets, on a worker thread as the
// real client does.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Task.h"
#include "platform/RemoteConfig.h"

namespace testsupport {

class FakeRemoteConfig : public platform::RemoteConfig {
  public:
    platform::SubscriptionId SubscribeFetchCompleted(
        std::function<void(const platform::ConfigResponse&)> handler) override;
    void Unsubscribe(platform::SubscriptionId id) override;
    void SetCustomUserId(const std::string& userId) override;
    void SetEnvironmentId(const std::string& environmentId) override;
    void FetchConfigs() override;
    int32_t GetInt(const std::string& key, int32_t defaultValue = 0) const override;

    // Test side. The configuration GetInt reads.
    void SetValues(std::map<std::string, int32_t> values);
    // Reports `response` to the subscribers on a worker; the task ends once every handler returned.
    base::Task<void> Complete(platform::ConfigResponse response);
    // From now on every fetch is answered so by itself (nullopt: fetches wait for Complete).
    void AnswerFetchesWith(std::optional<platform::ConfigResponse> response);

    int Fetches() const;
    std::string UserId() const;
    std::string EnvironmentId() const;
    std::size_t Subscribers() const;
    // The user id that was set when the last fetch started.
    std::string FetchedForUser() const;

  private:
    // Shared with completions still queued on a worker, so they never outlive what they touch.
    struct State {
        std::mutex mutex;
        std::map<platform::SubscriptionId, std::function<void(const platform::ConfigResponse&)>> handlers;
        platform::SubscriptionId nextId = 1;
        std::map<std::string, int32_t> values;
        std::optional<platform::ConfigResponse> autoAnswer;
        std::string userId, environmentId, fetchedFor;
        int fetches = 0;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace testsupport
