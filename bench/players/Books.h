// The books of a load run: what the players report about the coins that passed through their hands,
// held against the server's ledger, its decisions and its "Withdraw" records at the end.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace players {

struct Verdict {
    bool holds = true;
    std::vector<std::string> lines;  // one per check, "ok ..." or "WRONG ..."
};

// `results`: the players' result objects. `ledgers`: each player's `admin ledger` answer, by e-mail
// address. `decisions`: the operators' list of cashout decisions. `withdraw`: the "Withdraw" node.
Verdict checkBooks(const std::vector<nlohmann::json>& results,
                   const std::map<std::string, nlohmann::json>& ledgers, const nlohmann::json& decisions,
                   const nlohmann::json& withdraw);

}  // namespace players
