/*
 * Records what the app sets and fetches, and hands configuration responses to subscribers from a
 * worker. The methods work on one State guarded by its mutex. FetchConfigs notes the fetch and,
 * when an automatic answer is set, passes it to Complete; otherwise subscribers hear nothing until
 * the test calls Complete. A response does not alter what GetInt reads, so values that handlers
 * should see must be given to SetValues first.
 */
#include "support/FakeRemoteConfig.h"

#include <vector>

#include "base/Executors.h"

namespace testsupport {

platform::SubscriptionId FakeRemoteConfig::SubscribeFetchCompleted(
    std::function<void(const platform::ConfigResponse&)> handler) {
    std::lock_guard lock(_state->mutex);
    const auto id = _state->nextId++;
    _state->handlers.emplace(id, std::move(handler));
    return id;
}

void FakeRemoteConfig::Unsubscribe(platform::SubscriptionId id) {
    std::lock_guard lock(_state->mutex);
    _state->handlers.erase(id);
}

void FakeRemoteConfig::SetCustomUserId(const std::string& userId) {
    std::lock_guard lock(_state->mutex);
    _state->userId = userId;
}

void FakeRemoteConfig::SetEnvironmentId(const std::string& environmentId) {
    std::lock_guard lock(_state->mutex);
    _state->environmentId = environmentId;
}

void FakeRemoteConfig::FetchConfigs() {
    std::optional<platform::ConfigResponse> answer;
    {
        std::lock_guard lock(_state->mutex);
        ++_state->fetches;
        // Captured here, so a later SetCustomUserId does not change which user this fetch counts
        // for.
        _state->fetchedFor = _state->userId;
        answer = _state->autoAnswer;
    }
    if (answer)
        (void)Complete(*answer);
}

int32_t FakeRemoteConfig::GetInt(const std::string& key, int32_t defaultValue) const {
    std::lock_guard lock(_state->mutex);
    auto it = _state->values.find(key);
    // The default stands in only for a missing key; a stored 0 is returned as 0.
    return it == _state->values.end() ? defaultValue : it->second;
}

void FakeRemoteConfig::SetValues(std::map<std::string, int32_t> values) {
    std::lock_guard lock(_state->mutex);
    _state->values = std::move(values);
}

base::Task<void> FakeRemoteConfig::Complete(platform::ConfigResponse response) {
    base::Completion<void> done;
    base::workerPool().Post([state = _state, response, done] {
        // The handlers are copied when the job runs, so one subscribed after Complete but before
        // that is still called. They run without the mutex, which lets a handler call GetInt or
        // Unsubscribe without deadlock; one removed after the copy still gets this response.
        std::vector<std::function<void(const platform::ConfigResponse&)>> handlers;
        {
            std::lock_guard lock(state->mutex);
            for (auto& [id, handler] : state->handlers)
                handlers.push_back(handler);
        }
        for (auto& handler : handlers)
            handler(response);
        done.SetResult();
    });
    return done.GetTask();
}

void FakeRemoteConfig::AnswerFetchesWith(std::optional<platform::ConfigResponse> response) {
    std::lock_guard lock(_state->mutex);
    _state->autoAnswer = response;
}

int FakeRemoteConfig::Fetches() const {
    std::lock_guard lock(_state->mutex);
    return _state->fetches;
}

std::string FakeRemoteConfig::UserId() const {
    std::lock_guard lock(_state->mutex);
    return _state->userId;
}

std::string FakeRemoteConfig::EnvironmentId() const {
    std::lock_guard lock(_state->mutex);
    return _state->environmentId;
}

std::size_t FakeRemoteConfig::Subscribers() const {
    std::lock_guard lock(_state->mutex);
    return _state->handlers.size();
}

std::string FakeRemoteConfig::FetchedForUser() const {
    std::lock_guard lock(_state->mutex);
    return _state->fetchedFor;
}

}  // namespace testsupport
