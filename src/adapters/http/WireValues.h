// Conversions between the wire's JSON and the platform's values. Internal to the adapters.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/Backend.h"

namespace adapters::http {

platform::User userFromJson(const nlohmann::json& user);

// What a read at `path` answered (null = absent); children carry their own key and path.
platform::Snapshot snapshotFromJson(const std::string& path, const nlohmann::json& value);

nlohmann::json dbValueJson(const platform::DbValue& value);
nlohmann::json functionDataJson(const platform::FunctionData& data);
platform::FunctionData functionDataFromJson(const nlohmann::json& data);

}  // namespace adapters::http
