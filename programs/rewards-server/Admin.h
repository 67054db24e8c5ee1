// `rewards-server admin ...`: the operators' commands, run on the data directory of the
// configuration (beside a running server or without one). Output is JSON on standard output.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "ServerConfig.h"

namespace rewardsserver {

// Adds the admin subcommands below `admin`. When one of them was given, `run` is set to the
// action; it returns the exit status.
void addAdminCommands(CLI::App& admin, std::function<int(const ServerConfig&)>& run);

}  // namespace rewardsserver
