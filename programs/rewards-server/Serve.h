// Running the server until SIGINT or SIGTERM, and the operators' commands on its data directory.
#pragma once

#include <cstdint>
#include <string>

#include "ServerConfig.h"

namespace rewardsserver {

void setupLogging(const LogSettings& settings);

// Serves until a stop signal; 0 after a clean stop. SIGINT and SIGTERM must already be blocked in
// every thread (blockStopSignals() before any thread starts).
int serve(ServerConfig config);
void blockStopSignals();
// Raises the soft limit of open files to the hard limit, for many open connections.
void raiseDescriptorLimit();

}  // namespace rewardsserver
