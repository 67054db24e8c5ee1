// Log lines as JSON for log collectors: one object per line with "time" (UTC, milliseconds),
// "level", "thread", "message" and the line's own fields as members. A line is written as
// `message key=value key="quoted value" ...` (logfmt, see backend/util/LogFields.h); its fields
// become members (whole numbers and decimals as numbers), the text before them the message. A line
// whose tail does not read as fields is kept whole in "message". Every value is escaped; bytes that
// are not UTF-8 are replaced.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/formatter.h>

namespace rewardsserver {

std::unique_ptr<spdlog::formatter> makeJsonLogFormatter();

// The message and the fields of one logged line, as the JSON formatter writes them.
nlohmann::ordered_json splitLogLine(std::string_view line);

}  // namespace rewardsserver
