// One simulated player: a process of its own, since the app keeps its session in process-wide state.
// It walks what the app does, through the app's own code over the real HTTP client: account,
// verification link, sign-in and the post-sign-in steps (code registration, hand-over, collection),
// wheel spins each followed by a save of the sealed record, referral code entry and cashouts.
// It talks to the harness by lines: it prints "code <own code>" once registered, reads
// "referrer <code>" when it is a referred player, and prints "result <json>" at the end.
#pragma once

#include <string>
#include <vector>

namespace players {

struct PlayerOptions {
    int index = 0;
    std::string serverUrl;
    std::string dataDir;                // the phone's persistent data directory
    std::vector<std::string> outboxes;  // where the servers put the verification mail
    double seconds = 10;                // how long to play
    bool referred = false;              // waits for a referrer's code to enter
    std::int64_t minimumCashout = 500;  // the servers' minimum
    std::string runId;                  // makes the addresses of one run unique
};

int runPlayer(const PlayerOptions& options);

}  // namespace players
