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
    std::string state;  // "requested", "in-review", "approved", "granted", "paid", "rejected"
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

// An account that entered a player's code, as its referrer sees it.
struct ReferralFriend {
    std::string displayName;       // as the friend stored it; may be empty
    std::int64_t joinedMillis = 0; // when the code was entered (0 when the books do not say)
    std::int64_t adsWatched = 0;
    std::int64_t coinsHandedOver = 0;  // the referrer's shares the friend handed over, in all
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
    virtual void putOrigin(const std::string& uid, const std::string& network,
                           std::int64_t createdMillis) = 0;
    virtual std::optional<std::pair<std::string, std::int64_t>> origin(const std::string& uid) = 0;
    // Accounts made from `network` with a creation time in [fromMillis, toMillis], counted up to
    // `limit`.
    virtual std::int64_t accountsFrom(const std::string& network, std::int64_t fromMillis,
                                      std::int64_t toMillis, std::size_t limit) = 0;
    // Which accounts each payout destination (folded address) was granted to.
    virtual void recordDestinationUse(const std::string& address, const std::string& uid) = 0;
    virtual std::vector<std::string> destinationsOf(const std::string& uid) = 0;
    // The accounts other than `uid` that `address` was granted to, at most `limit`.
    virtual std::vector<std::string> otherAccountsOf(const std::string& address, const std::string& uid,
                                                     std::size_t limit) = 0;
    // The accounts that entered `uid`'s code, at most `limit`.
    virtual std::vector<std::string> referredBy(const std::string& uid, std::size_t limit) = 0;
    // The accounts that entered `uid`'s code, the newest first, at most `limit`.
    virtual std::vector<ReferralFriend> referralFriends(const std::string& uid, std::size_t limit) = 0;
    // Keeps on the referral of `referredUid` when its code was entered (`joinedMillis` > 0) and the
    // coins it handed over to its referrer.
    virtual void noteReferral(const std::string& referredUid, std::int64_t joinedMillis,
                              std::int64_t coinsHandedOver) = 0;
    // Granted decisions whose latest payout event is `state`, oldest first, at most `limit`.
    virtual std::vector<CashoutDecision> decisionsInState(const std::string& state, std::size_t limit) = 0;

    // Deletes every row of the account in every table (the ledger and wallet included), the tree
    // paths it owns among them. What is to be kept must be copied out first.
    virtual void eraseAccount(const std::string& uid) = 0;
    virtual void insertRetained(const RetainedRecord& record) = 0;
    virtual std::vector<RetainedRecord> retained() = 0;
    virtual void deleteRetainedUntil(std::int64_t millis) = 0;  // kept until before millis

    // The rows calls leave behind, for the sweep that expires them (retention/Sweep.h). Each
    // reads or deletes at most about `limit` rows through an index, so that one batch never holds
    // the writer for long. The deletes answer how many rows went.
    //
    // Accounts that stored an operation reply at or after `fromMillis`.
    virtual std::vector<std::string> accountsWithOperationsSince(std::int64_t fromMillis,
                                                                 std::size_t limit) = 0;
    // Accounts holding a grant whose (time-ordered) id is at or after `idFloor`.
    virtual std::vector<std::string> accountsWithGrantsFrom(const std::string& idFloor,
                                                            std::size_t limit) = 0;
    // Decisions with ids above `afterId`, oldest first: (id, uid).
    virtual std::vector<std::pair<std::int64_t, std::string>> decisionsAfter(std::int64_t afterId,
                                                                             std::size_t limit) = 0;
    // Of `uid`'s operation replies: those stored before `beforeMillis` and all but the newest `keep`.
    virtual std::size_t trimOperations(const std::string& uid, std::int64_t beforeMillis,
                                       std::size_t keep) = 0;
    // Of `uid`'s grants: every used one, and those of `expiring` kinds created before `beforeMillis`.
    virtual std::size_t dropSpentGrants(const std::string& uid, const std::vector<std::string>& expiring,
                                        std::int64_t beforeMillis) = 0;
    // Of `uid`'s refused cashout decisions: those made before `beforeMillis` and all but the
    // newest `keep`.
    virtual std::size_t trimRefusedDecisions(const std::string& uid, std::int64_t beforeMillis,
                                             std::size_t keep) = 0;
    // Operation replies stored before `beforeMillis`, oldest first.
    virtual std::size_t deleteOperationsBefore(std::int64_t beforeMillis, std::size_t limit) = 0;
    // Looks at the grants with ids in (afterId, beforeId), in order, and deletes the used ones
    // and those of `expiring` kinds; answers how many went and the last id looked at ("" when
    // none was).
    virtual std::pair<std::size_t, std::string> expireGrants(const std::string& afterId,
                                                             const std::string& beforeId,
                                                             const std::vector<std::string>& expiring,
                                                             std::size_t limit) = 0;
    // Looks at the decisions with ids above `afterId`, in order, up to the first made at or after
    // `beforeMillis`, and deletes the refused ones; answers how many went and the last id looked
    // at (`afterId` when none was).
    virtual std::pair<std::size_t, std::int64_t> expireRefusedDecisions(std::int64_t afterId,
                                                                        std::int64_t beforeMillis,
                                                                        std::size_t limit) = 0;
    // Revealed seeds under which nothing was drawn: nothing to check, nothing to keep.
    virtual std::size_t deleteUnusedSeeds(std::size_t limit) = 0;

    // What the account holds in each table its calls write: rows, and bytes of the values (the
    // texts' lengths, 8 for each number), by table name. The tree is Transaction::treeUsage.
    struct Held {
        std::string table;
        std::int64_t rows = 0;
        std::int64_t bytes = 0;
    };
    virtual std::vector<Held> heldBy(const std::string& uid) = 0;
};

}  // namespace backend::storage
