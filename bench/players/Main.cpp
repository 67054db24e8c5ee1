// rewards-players: simulated players against rewards-server instances, with the books checked at
// the end.
//
//   rewards-players [--players N] [--seconds S] [--engine sqlite|postgresql] [--instances K]
//                   [--connections C] [--http-threads T] [--json FILE]
//
// It starts everything it needs on loopback (a throwaway PostgreSQL cluster, the servers) and stops
// it again; each player is a process of its own, started from this program with --player.
#include <signal.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "Harness.h"
#include "Player.h"

int main(int argc, char** argv) {
    CLI::App app{"rewards-players: simulated players and the books"};
    players::RunOptions run;
    players::PlayerOptions player;
    int playerIndex = -1;
    app.add_option("--players", run.players, "Players at once")->check(CLI::Range(1, 1024));
    app.add_option("--seconds", run.seconds, "How long they play")->check(CLI::Range(1.0, 600.0));
    app.add_option("--engine", run.engine, "Storage of the servers")
        ->check(CLI::IsMember({"sqlite", "postgresql"}));
    app.add_option("--instances", run.instances, "rewards-server instances on one database")
        ->check(CLI::Range(1, 16));
    app.add_option("--connections", run.connections, "Database sessions per instance");
    app.add_option("--http-threads", run.httpThreads, "HTTP threads per instance");
    app.add_option("--json", run.jsonOut, "Also write the figures here");
    // One player process (started by the harness).
    app.add_option("--player", playerIndex)->group("");
    app.add_option("--url", player.serverUrl)->group("");
    app.add_option("--dir", player.dataDir)->group("");
    app.add_option("--outbox", player.outboxes)->group("");
    app.add_option("--run-id", player.runId)->group("");
    app.add_flag("--referred", player.referred)->group("");
    CLI11_PARSE(app, argc, argv);

    ::signal(SIGPIPE, SIG_IGN);  // a player that ended may still be sent a line
    try {
        if (playerIndex >= 0) {
            player.index = playerIndex;
            player.seconds = run.seconds;
            return players::runPlayer(player);
        }
        ::setenv("REWARDS_BINARY_DIR", REWARDS_BUILD_DIR, 0);  // where the servers are found
        return players::runLoad(run, "/proc/self/exe");
    } catch (const std::exception& e) {
        std::cerr << "rewards-players: " << e.what() << "\n";
        return 2;
    }
}
