// Running the server until SIGINT or SIGTERM; SIGHUP reloads what can change while serving.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ServerConfig.h"

namespace rewardsserver {

// Reads the configuration again for a reload (the file with the command line's options over it);
// throws ConfigError when it no longer loads.
using ConfigReader = std::function<ServerConfig()>;

// Serves until a stop signal; 0 after a clean stop. SIGINT, SIGTERM and SIGHUP must already be
// blocked in every thread (blockStopSignals() before any thread starts). On SIGHUP: reopens the log
// file, and from `reread` applies the log level and loads the TLS certificate and key again; a
// configuration that no longer loads is logged and changes nothing. Tells systemd when it is
// ready, reloading and stopping, and keeps its watchdog fed while every I/O thread answers.
int serve(ServerConfig config, const ConfigReader& reread);
void blockStopSignals();
// Raises the soft limit of open files to the hard limit, for many open connections.
void raiseDescriptorLimit();

}  // namespace rewardsserver
