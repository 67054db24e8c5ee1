// Log lines as JSON for log collectors: one object per line with "time" (UTC, milliseconds),
// "level", "thread" and "message". Every value is escaped; bytes that are not UTF-8 are replaced.
#pragma once

#include <memory>

#include <spdlog/formatter.h>

namespace rewardsserver {

std::unique_ptr<spdlog::formatter> makeJsonLogFormatter();

}  // namespace rewardsserver
