/*
 * A fetch takes the user and environment set at that moment, posts them on a worker thread and
 * ends in finish(), which picks the answered values, the cached ones or none. It then replaces the
 * values in memory and calls the subscribers. GetInt only reads memory, so it gives defaults until
 * a fetch has completed. All of this works on one state object behind a mutex, which fetches share
 * so that it outlives the client if need be.
 */
#include "adapters/http/HttpRemoteConfig.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "adapters/http/HttpTransport.h"

namespace adapters {

using Values = std::map<std::string, std::int64_t>;

// The mutex guards everything here except cacheFile, which is set in the constructor before any
// fetch can start and is read without the lock.
struct http::RemoteConfigState {
    std::filesystem::path cacheFile;
    mutable std::mutex mutex;
    std::string userId;
    std::string environmentId;
    Values values;  // of the latest completed fetch
    std::map<platform::SubscriptionId, std::function<void(const platform::ConfigResponse&)>> handlers;
    platform::SubscriptionId nextId = 1;
    bool closing = false;
};

namespace {

// Keeps only whole numbers that fit a signed 64-bit integer and drops other entries without
// failing the rest. From {"a": 5, "b": 1.5, "c": "7", "d": 9223372036854775808} only a remains,
// since d is one above the largest value.
Values valuesFrom(const nlohmann::json& object) {
    Values values;
    if (!object.is_object())
        return values;
    for (const auto& [key, value] : object.items()) {
        if (value.is_number_integer() &&
            !(value.is_number_unsigned() &&
              value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            values[key] = value.get<std::int64_t>();
    }
    return values;
}

// Written to a temporary file and renamed, so a crash leaves the old cache or the new one.
void storeCache(const std::filesystem::path& file, const std::string& environmentId, const Values& values) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc | std::ios::binary);
        out << nlohmann::json{{"environmentId", environmentId}, {"values", values}}.dump();
        if (!out)
            return;  // without a cache a later failed fetch reports Failed, which is the truth
    }
    // An error lands in ec and is ignored: the fetched values are still used from memory.
    std::filesystem::rename(temp, file, ec);
}

// Gives nothing when the file is missing, is not JSON or was written for another environment, so
// one environment's values are never served for another. An empty values object still counts as a
// cache.
std::optional<Values> loadCache(const std::filesystem::path& file, const std::string& environmentId) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto cache = nlohmann::json::parse(text.str(), nullptr, false);
    if (!cache.is_object())
        return std::nullopt;
    auto env = cache.find("environmentId");
    auto values = cache.find("values");
    if (env == cache.end() || !env->is_string() || env->get<std::string>() != environmentId ||
        values == cache.end() || !values->is_object())
        return std::nullopt;
    return valuesFrom(*values);
}

// Runs on a transport worker thread. The environment is the one the fetch was started with, so a
// later SetEnvironmentId cannot file the answer under the wrong name.
void finish(const std::shared_ptr<http::RemoteConfigState>& state, const std::string& environmentId,
            const http::Outcome& outcome) {
    platform::ConfigResponse response;
    std::optional<Values> values;
    if (outcome.kind == http::Outcome::Kind::Answered) {
        values =
            outcome.body.is_object() ? valuesFrom(outcome.body.value("values", nlohmann::json())) : Values{};
        storeCache(state->cacheFile, environmentId, *values);
        response = {platform::ConfigRequestStatus::Success, platform::ConfigOrigin::Remote};
    } else if ((values = loadCache(state->cacheFile, environmentId))) {
        response = {platform::ConfigRequestStatus::Success, platform::ConfigOrigin::Cached};
    } else {
        response = {platform::ConfigRequestStatus::Failed, platform::ConfigOrigin::Default};
    }
    std::vector<std::function<void(const platform::ConfigResponse&)>> handlers;
    {
        std::lock_guard lock(state->mutex);
        if (state->closing)
            return;
        // Without an answer or a cache the map is emptied, so GetInt returns the callers' defaults
        // and not values of an earlier fetch. The values are in place before any handler runs, so
        // a handler already reads the new ones.
        state->values = values ? std::move(*values) : Values{};
        for (const auto& [id, handler] : state->handlers)
            handlers.push_back(handler);
    }
    // Outside the lock: a handler may read values or unsubscribe.
    for (const auto& handler : handlers) {
        try {
            handler(response);
        } catch (...) {
            // A subscriber's fault must not end the worker thread (and with it the process).
        }
    }
}

}  // namespace

std::filesystem::path HttpRemoteConfig::cacheFile(const std::filesystem::path& dataDir) {
    return dataDir / "remote-config-cache.json";
}

HttpRemoteConfig::HttpRemoteConfig(HttpClientOptions options, std::filesystem::path dataDir)
    : _state(std::make_shared<http::RemoteConfigState>()) {
    if (options.ioThreads > 2)
        options.ioThreads = 2;  // one fetch per sign-in
    _transport = std::make_shared<http::HttpTransport>(std::move(options));
    _state->cacheFile = cacheFile(dataDir);
}

HttpRemoteConfig::~HttpRemoteConfig() {
    {
        std::lock_guard lock(_state->mutex);
        _state->closing = true;  // fetches still in flight end without calling anyone
    }
    // The mutex must be free by now: this waits for the workers, and finish() on a worker needs
    // the mutex to see the closing flag.
    _transport.reset();
}

// Ids count up from 1 and are not reused, and the map is ordered by id, so handlers are called in
// the order they subscribed.
platform::SubscriptionId HttpRemoteConfig::SubscribeFetchCompleted(
    std::function<void(const platform::ConfigResponse&)> handler) {
    std::lock_guard lock(_state->mutex);
    auto id = _state->nextId++;
    _state->handlers.emplace(id, std::move(handler));
    return id;
}

// Holds for completions that copy the handler list afterwards; one that has already copied it
// still calls the handler. An unknown id is ignored.
void HttpRemoteConfig::Unsubscribe(platform::SubscriptionId id) {
    std::lock_guard lock(_state->mutex);
    _state->handlers.erase(id);
}

void HttpRemoteConfig::SetCustomUserId(const std::string& userId) {
    std::lock_guard lock(_state->mutex);
    _state->userId = userId;
}

void HttpRemoteConfig::SetEnvironmentId(const std::string& environmentId) {
    std::lock_guard lock(_state->mutex);
    _state->environmentId = environmentId;
}

void HttpRemoteConfig::FetchConfigs() {
    std::string userId;
    std::string environmentId;
    {
        std::lock_guard lock(_state->mutex);
        userId = _state->userId;
        environmentId = _state->environmentId;
    }
    nlohmann::json body{{"environmentId", environmentId}, {"userId", userId}};
    // The callback captures the state and not this object, and finish() needs nothing else.
    _transport->send(
        "/v1/remote-config", std::move(body), {},
        [state = _state, environmentId](http::Outcome outcome) { finish(state, environmentId, outcome); });
}

int32_t HttpRemoteConfig::GetInt(const std::string& key, int32_t defaultValue) const {
    std::lock_guard lock(_state->mutex);
    auto it = _state->values.find(key);
    if (it == _state->values.end())
        return defaultValue;
    // Whole numbers beyond 32 bits saturate rather than wrap into nonsense.
    return static_cast<int32_t>(std::clamp<std::int64_t>(it->second, std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
}

}  // namespace adapters
