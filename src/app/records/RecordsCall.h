// One backend call of the player's records screens: the function's reply as JSON (members the wire
// carries as JSON text are parsed back), handed to `done` on the main thread while `alive` lives.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Backend.h"

namespace records {

// `reply` is null when the call failed; `error` then says why, in the player's words.
using Done = std::function<void(const nlohmann::json* reply, const std::string& error)>;

void Call(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done);

// "24/12/2026 21:03" in UTC for a time in milliseconds since the epoch.
std::string FormatTime(std::int64_t unixMillis);

}  // namespace records
