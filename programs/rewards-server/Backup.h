// `rewards-server admin backup FILE`: a copy of the SQLite database taken while a server may be
// serving it, into a file of mode 0600; missing folders on its path are made with mode 0700.
// PostgreSQL is backed up with its own tools; the command says so and fails.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "ServerConfig.h"

namespace rewardsserver {

void addBackupCommand(CLI::App& admin, std::function<int(const ServerConfig&)>& run);

}  // namespace rewardsserver
