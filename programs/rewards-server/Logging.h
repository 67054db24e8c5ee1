// The server's log: standard error, and a file when configured, written by a thread of its own and
// flushed at least every second. Under systemd (JOURNAL_STREAM names standard error) each line on
// standard error starts with its syslog priority ("<6>" for info) for the journal. SIGHUP reopens the
// file (after a rotation moved it) and applies a new level.
#pragma once

#include <string_view>

#include <spdlog/common.h>

#include "ServerConfig.h"

namespace rewardsserver {

// Sets up the default logger. Throws ConfigError for an unknown level or format.
void setupLogging(const LogSettings& settings);
// Closes the log file and opens it again by its name, creating it when a rotation moved it away.
void reopenLogFile();
// The level for the running logger; throws ConfigError for an unknown one.
void setLogLevel(const std::string& level);
spdlog::level::level_enum parseLogLevel(const std::string& level);

// True when standard error is the journal's stream (JOURNAL_STREAM holds its device and inode).
bool stderrIsJournal();
// The syslog priority of a level, as the journal reads it from a "<N>" prefix.
int journalPriority(spdlog::level::level_enum level);

}  // namespace rewardsserver
