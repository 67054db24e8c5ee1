// What a player sees of their own books and takes along: the state of every payout, the ledger page
// by page, the data export and the deletion of the account. The player's calls, all callable
// functions:
//   payouts {"seenEntry"?, "seenEvent"?} -> {"payouts": [...], "balance", "minimum", "nextCashoutAt",
//                                          "support", "news", "seenEntry", "seenEvent"}
//   history {"before"?, "limit"?}      -> {"entries": [...], "next"}  newest first, keyset pages
//   exportData {}                      -> one object: profile, codes, referrals, ledger, decisions,
//                                          payouts, seeds
//   deletionNotice {}                  -> {"balance", "retentionDays", "openPayouts"}
//   deleteAccount {"confirm": true}    -> {"deleted": true}
// A granted cashout moves requested -> granted (payable; at once, or once a changed destination's
// cool-down has passed) -> paid (with the operator's payment reference) or rejected (with a reason
// from a fixed list; the reserved coins come back through one ledger entry). A grant with a risk
// reason goes from requested to in-review instead, and waits there for an operator: approved, it
// goes on as a requested one does; rejected, its coins come back. Every change is an event of its
// own; nothing is edited in place.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/ServiceConfig.h"
#include "backend/Types.h"
#include "backend/functions/FunctionRegistry.h"
#include "backend/util/Clock.h"

namespace backend::storage {
class Storage;
class Transaction;
}  // namespace backend::storage
namespace backend::mail {
class Mailer;
}
namespace backend::economy {
class Economy;
}

namespace backend::payouts {

struct RejectionReason {
    const char* code;
    const char* text;  // what the player reads
};
const std::vector<RejectionReason>& rejectionReasons();

// The codes of the risk reasons that send a payout to review; each reason is kept with the payout
// as {"code", "text", ...what it found}.
namespace risks {
inline constexpr const char* destinationShared = "destination-shared";  // granted to another account
inline constexpr const char* networkCrowded = "network-crowded";        // many accounts from one network
inline constexpr const char* referralShared = "referral-shared";        // referrer and referred share one
inline constexpr const char* nearEarningBound = "near-earning-bound";   // earned near what a person can
}  // namespace risks

// What a grant's payout starts as.
struct GrantedPayout {
    std::int64_t payableAtMillis = 0;
    bool inReview = false;
};

class Payouts {
  public:
    Payouts(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config, util::Clock clock,
            economy::Economy& economy);

    void registerFunctions(functions::FunctionRegistry& registry);

    // In the grant's transaction: the payout's first events (in review when it has a risk reason)
    // and the destination it goes to.
    GrantedPayout onGranted(storage::Transaction& tx, std::int64_t decisionId,
                            const CashoutDecision& decision);
    // After the grant committed: the confirmation mail naming the destination.
    void mailConfirmation(const CashoutDecision& decision, const GrantedPayout& payout);

    // Operators.
    nlohmann::json list(const std::string& state, std::size_t limit);
    // The payouts in review, oldest first, each with its reasons ("reviewReasons").
    nlohmann::json review(std::size_t limit);
    // in-review -> approved: then payable as a requested payout is (at once, or after the
    // destination's cool-down).
    nlohmann::json approve(std::int64_t decisionId);
    // The payouts that wait for an operator (in review, requested, approved, granted), oldest
    // first, at most `limit` of each state, however old: found by their latest state, not among
    // the newest decisions. A requested payout whose time has come is stored granted first.
    nlohmann::json open(std::size_t limit);
    // One player's payouts as operators see them, newest first (only reads).
    nlohmann::json listOf(const std::string& uid);
    nlohmann::json markPaid(std::int64_t decisionId, const std::string& reference);
    nlohmann::json reject(std::int64_t decisionId, const std::string& reasonCode);

    // Into a `wallet` or `payouts` reply: what changed in the player's books after the marks `data`
    // carries ("seenEntry", "seenEvent") that the app did not do itself, as "news", the marks to keep
    // next, and the support address (News.cpp). Reads only.
    void addNews(storage::Transaction& tx, const std::string& uid, const nlohmann::json& data,
                 nlohmann::json& reply);

    // Removes the account and everything of it but the anonymised records of paid cashouts.
    void deleteAccount(const std::string& uid);
    nlohmann::json exportData(const std::string& uid);

  private:
    // The risk reasons of a grant about to be made, as kept with the payout (empty: none).
    nlohmann::json riskReasons(storage::Transaction& tx, const CashoutDecision& decision);
    nlohmann::json payoutsOf(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json history(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json deletionNotice(const functions::CallContext& ctx);

    // What payoutIn does with a requested payout whose time has come.
    enum class Promotion {
        None,   // shows it as requested
        Show,   // shows it as granted since its payable time, as Store would leave it (reads only)
        Store,  // moves it to granted first (a write: call in a write transaction)
    };
    // The decision's payout with its current state.
    nlohmann::json payoutIn(storage::Transaction& tx, const CashoutDecision& decision, bool forOperator,
                            std::int64_t nowMillis, Promotion promote);

    storage::Storage& _storage;
    mail::Mailer& _mailer;
    const ServiceConfig& _config;
    util::Clock _clock;
    economy::Economy& _economy;
};

}  // namespace backend::payouts
