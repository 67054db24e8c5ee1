// Operators' commands. They bypass the access rules, so they are reachable only through this API
// (the server program wraps them in its own command line), never through a player's request.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/Types.h"

namespace backend {

class Admin {
  public:
    virtual ~Admin() = default;

    virtual void setRemoteValue(const std::string& environmentId, const std::string& key,
                                std::int64_t value) = 0;
    virtual std::map<std::string, std::int64_t> remoteValues(const std::string& environmentId) = 0;
    // Newest first; at most `limit`.
    virtual std::vector<CashoutDecision> cashoutDecisions(std::size_t limit) = 0;
    virtual void markEmailVerified(const std::string& email) = 0;
    virtual std::optional<nlohmann::json> read(const std::string& path) = 0;
    virtual void setSalt(const std::string& salt) = 0;

    // The player's coins: {"balance", "flagged", "entries": [{"id", "at", "kind", "amount",
    // "multiplier", "reference", "balanceAfter"}...]}, oldest entry first.
    virtual nlohmann::json ledger(const std::string& email) = 0;
    // An entry of its own kind moving the balance by `amount` (never below 0); answers the entry.
    virtual nlohmann::json adjust(const std::string& email, std::int64_t amount,
                                  const std::string& reason) = 0;
    // Lifts the "ch" flag, so the player's next cashout is decided afresh.
    virtual void clearFlag(const std::string& email) = 0;

    // Payouts with their states, newest first; `state` empty for all, else one of requested,
    // in-review, granted, paid, rejected, held.
    virtual nlohmann::json payouts(const std::string& state, std::size_t limit) = 0;
    // The payouts waiting in review, oldest first, each with its risk reasons ("reviewReasons":
    // [{"code", "text", ...}]).
    virtual nlohmann::json review(std::size_t limit) = 0;
    // in-review -> approved: then payable as any requested payout (at once, or after a new
    // destination's cool-down). Anything else is refused.
    virtual nlohmann::json approve(std::int64_t decisionId) = 0;
    // granted -> paid with the payment's reference; anything else is refused.
    virtual nlohmann::json markPaid(std::int64_t decisionId, const std::string& reference) = 0;
    // requested, in-review or granted -> rejected with a reason's code; the reserved coins go back
    // once.
    virtual nlohmann::json reject(std::int64_t decisionId, const std::string& reasonCode) = 0;
    // Every draw under the player's revealed seeds, recomputed.
    virtual nlohmann::json verifyDraws(const std::string& email) = 0;
    // Removes the account as the player's own deletion does.
    virtual void deleteAccount(const std::string& email) = 0;
    // What is kept of deleted accounts (anonymised).
    virtual nlohmann::json retainedRecords() = 0;
    // A new current signing key of the identity provider for every instance; the previous ones
    // stay published until their tokens expire. Answers the published keys.
    virtual nlohmann::json rotateSigningKey() = 0;
    // What an account holds in the tables its calls write, and in the tree: {table: {"rows",
    // "bytes"}}, bytes being those of the values held.
    virtual nlohmann::json heldRows(const std::string& email) = 0;
};

}  // namespace backend
