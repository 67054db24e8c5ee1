// The load run: a throwaway PostgreSQL cluster when asked for, one or more rewards-server instances on
// loopback ports over one database, N player processes spread over them (every second player
// referred by the one before it), bounded in time; then the figures and the books.
#pragma once

#include <string>

namespace players {

struct RunOptions {
    int players = 8;
    double seconds = 20;
    std::string engine = "sqlite";  // or "postgresql"
    int instances = 1;
    int connections = 0;   // database sessions per instance; 0 = the engine's usual
    int httpThreads = 64;  // per instance
    std::string jsonOut;   // also write the figures here as JSON
};

// Prints the figures and the verdict; 0 when the books hold.
int runLoad(const RunOptions& options, const std::string& self);

}  // namespace players
