// The books of a load run: what the players report about the coins that passed through their hands,
// held against what the database holds at the end.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace players {

struct Verdict {
    bool holds = true;
    std::vector<std::string> lines;  // one per check, "ok ..." or "WRONG ..."
};

// `results`: the players' result objects. `codes`: the database's "Codes" node. `decisions`: the
// operators' list of cashout decisions. `withdraw`: the "Withdraw" node.
Verdict checkBooks(const std::vector<nlohmann::json>& results, const nlohmann::json& codes,
                   const nlohmann::json& decisions, const nlohmann::json& withdraw);

}  // namespace players
