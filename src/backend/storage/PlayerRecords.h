// What players see of their own books and what leaves with them: ledger pages, the states of their
// payouts, their cashout destination, the seeds and draws behind their games, the erasure of an
// account and the anonymised records kept after it. Reached through Transaction::records(), in the
// transaction of the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/Types.h"
#include "backend/storage/Storage.h"

namespace backend::storage {

// One change of a payout's state; append-only, one per (decision, state).
struct PayoutEvent {
    std::int64_t id = 0;
    std::int64_t decisionId = 0;
    std::string state;   // "requested", "in-review", "approved", "granted", "paid", "rejected"
    // The payable time (requested), the review's reasons as JSON (in-review), the payment
    // reference (paid) or the reason's code (rejected).
    std::string detail;
    std::int64_t atMillis = 0;
};

// The destination the player's last granted cashout went to, and since when.
struct DestinationRow {
    std::string uid;
    std::string address;
    std::int64_t sinceMillis = 0;
};

// One server seed of a player. `revealedMillis` is 0 while the seed is in use (its text secret).
struct DrawSeedRow {
    std::int64_t id = 0;
    std::string uid;
    std::string serverSeed;
    std::string seedHash;
    std::string clientSeed;
    std::int64_t draws = 0;  // draws made under it; the next draw has this number
    std::int64_t createdMillis = 0;
    std::int64_t revealedMillis = 0;
};

struct DrawRow {
    std::int64_t seedId = 0;
    std::int64_t number = 0;
    std::string game;  // "wheel" or "highlow"
    std::int64_t result = 0;
    std::int64_t atMillis = 0;
};

// A ledger entry as the player's history shows it: neither owner nor reference, which the page
// does not show, so a page costs no copies of them.
struct HistoryRow {
    std::int64_t id = 0;
    std::int64_t atMillis = 0;
    std::string kind;
    std::int64_t amount = 0;
    std::int64_t multiplierMilli = 1000;
    std::int64_t balanceAfter = 0;
};

// What is kept of a deleted account, under an id that names no one, until `keptUntilMillis`.
struct RetainedRecord {
    std::string anonymousId;
    std::string kind;  // "decision" or "ledger-entry"
    std::string payloadJson;
    std::int64_t keptUntilMillis = 0;
};

class PlayerRecords {
  public:
    virtual ~PlayerRecords() = default;

    // The player's entries with ids below `beforeId` (0: from the newest), newest first: one range
    // of the ledger's (uid, id) index, which carries every column read here.
    virtual std::vector<HistoryRow> entriesBefore(const std::string& uid, std::int64_t beforeId,
                                                  std::size_t limit) = 0;

    virtual std::vector<CashoutDecision> decisionsOf(const std::string& uid) = 0;  // newest first
    virtual std::optional<CashoutDecision> decision(std::int64_t id) = 0;
    // Granted and flagged decisions of everyone, newest first.
    virtual std::vector<CashoutDecision> payoutDecisions(std::size_t limit) = 0;
    virtual std::vector<PayoutEvent> payoutEvents(std::int64_t decisionId) = 0;  // oldest first
    // False when the decision has an event of that state already.
    virtual bool insertPayoutEvent(const PayoutEvent& event) = 0;

    virtual std::optional<DestinationRow> destination(const std::string& uid) = 0;
    virtual void putDestination(const DestinationRow& row) = 0;

    virtual std::optional<DrawSeedRow> activeSeed(const std::string& uid) = 0;
    virtual std::int64_t insertSeed(const DrawSeedRow& row) = 0;  // answers the id
    // Moves the seed's draw count from `expected` to expected + 1; false when it was not `expected`.
    virtual bool countDraw(std::int64_t seedId, std::int64_t expected) = 0;
    virtual void revealSeed(std::int64_t seedId, std::int64_t atMillis) = 0;
    virtual std::vector<DrawSeedRow> seeds(const std::string& uid) = 0;  // oldest first
    virtual void insertDraw(const DrawRow& row) = 0;
    // Draws of a seed numbered above `afterNumber` (-1: from the first), in order.
    virtual std::vector<DrawRow> draws(std::int64_t seedId, std::int64_t afterNumber, std::size_t limit) = 0;

    // The tree paths the account owns (its code node).
    virtual std::vector<std::string> ownedPaths(const std::string& uid) = 0;
    // Every leaf the account wrote, wherever it is, found by the leaves' author index.
    virtual std::vector<LeafRow> leavesBy(const std::string& uid) = 0;
    virtual void deleteLeavesBy(const std::string& uid) = 0;

    // Where accounts were made: the network of the client that signed up (an IPv4 /24, an IPv6
    // /64), for the review of payouts.
    virtual void putOrigin(const std::string& uid, const std::string& network, std::int64_t createdMillis) = 0;
    virtual std::optional<std::pair<std::string, std::int64_t>> origin(const std::string& uid) = 0;
    // Accounts made from `network` with a creation time in [fromMillis, toMillis], counted up to
    // `limit`.
    virtual std::int64_t accountsFrom(const std::string& network, std::int64_t fromMillis, std::int64_t toMillis,
                                      std::size_t limit) = 0;
    // Which accounts each payout destination (folded address) was granted to.
    virtual void recordDestinationUse(const std::string& address, const std::string& uid) = 0;
    virtual std::vector<std::string> destinationsOf(const std::string& uid) = 0;
    // The accounts other than `uid` that `address` was granted to, at most `limit`.
    virtual std::vector<std::string> otherAccountsOf(const std::string& address, const std::string& uid,
                                                     std::size_t limit) = 0;
    // The accounts that entered `uid`'s code, at most `limit`.
    virtual std::vector<std::string> referredBy(const std::string& uid, std::size_t limit) = 0;
    // Granted decisions whose latest payout event is `state`, oldest first, at most `limit`.
    virtual std::vector<CashoutDecision> decisionsInState(const std::string& state, std::size_t limit) = 0;

    // Deletes every row of the account in every table (the ledger and wallet included), the tree
    // paths it owns among them. What is to be kept must be copied out first.
    virtual void eraseAccount(const std::string& uid) = 0;
    virtual void insertRetained(const RetainedRecord& record) = 0;
    virtual std::vector<RetainedRecord> retained() = 0;
    virtual void deleteRetainedUntil(std::int64_t millis) = 0;  // kept until before millis
};

}  // namespace backend::storage
