// The coins the server vouches for. Every coin movement is a ledger entry written in the
// transaction of its cause; every state-changing call carries the app's operation id ("op") and a
// retry with the same id answers the first reply. The calls, all callable functions:
//   wallet {"seenEntry"?, "seenEvent"?}         -> the wallet, with the news since those marks
//   adServe {"unit"}                            -> {"adId", "minimumViewMillis"}  one in flight
//   adComplete {"op", "adId"}                   -> {"token"} + wallet: a one-time completion token
//   spinWheel {"op", "token"}                   -> {"reward", "multiplier"} + wallet
//   betHighLow {"op", "stake", "choice", "multiplier"} -> {"number", "won"} or {"error"}, + wallet
//   buyPowerup {"op", "multiplier"}             -> {"endsAt"} or {"error"}, + wallet
//   surveyOffers {}                             -> {"offers": [{"offerId", "survey", "reward",
//                                                   "lengthSeconds"}]}  the survey wall's server half
//   surveyServe {"offer"}                       -> {"surveyId", "survey", "reward"}  one open at a time
//   surveyComplete {"op", "surveyId"}           -> {"reward"} + wallet
//   enterReferralCode {"op", "code"}            -> {"bonus"} or {"error"}, + wallet
//   handOverReferral {"op"}                     -> {"handedOver", "share"} + wallet (the referred player)
//   collectReferrals {"op"}                     -> {"collected", "entries"} + wallet (the referrer;
//                                                   the ids of the ledger entries it booked)
// The wallet's members ride along at the top level of every reply (the app's function data is flat):
// "balance", "adsWatched", "coinsFromPoll", "earnedFromRef", "highLowWinnings", "spentOnPowerups",
// "multiplier" (the active one), "multiplierEndsAt" (ms; 0 when none) and "flagged".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend/ServiceConfig.h"
#include "backend/economy/Draws.h"
#include "backend/functions/FunctionRegistry.h"
#include "backend/storage/Storage.h"
#include "backend/tree/PushKeys.h"
#include "backend/util/Clock.h"

namespace backend::remoteconfig {
class RemoteConfig;
}

namespace backend::economy {

// Ledger entry kinds.
namespace kinds {
inline constexpr const char* wheelWin = "wheel-win";
inline constexpr const char* highLowStake = "highlow-stake";
inline constexpr const char* highLowWin = "highlow-win";
inline constexpr const char* surveyReward = "survey-reward";
inline constexpr const char* referralBonus = "referral-bonus";
inline constexpr const char* referralSharePaid = "referral-share-paid";
inline constexpr const char* referralShareReceived = "referral-share-received";
inline constexpr const char* powerupPurchase = "powerup-purchase";
inline constexpr const char* cashoutReserved = "cashout-reserved";
inline constexpr const char* cashoutReturned = "cashout-returned";
inline constexpr const char* adjustment = "operator-adjustment";
// 0 coins: a device reported that its record no longer matches its seal (functions/RecordReport.h).
inline constexpr const char* recordMismatch = "record-mismatch";
}  // namespace kinds

// The referral screen's refusal of a code whose owner this player referred (directly or through
// others).
inline constexpr const char* referralLoopRefusal = "You cannot use the code of a player you referred.";

class Economy {
  public:
    Economy(storage::Storage& storage, const ServiceConfig& config, util::Clock clock,
            remoteconfig::RemoteConfig& remoteConfig);

    void registerFunctions(functions::FunctionRegistry& registry);
    // What else every `wallet` reply carries, added in its read transaction (the payouts' news of
    // the books and the support address). Set before the first call.
    using WalletExtras = std::function<void(storage::Transaction&, const std::string& uid,
                                            const nlohmann::json& data, nlohmann::json& reply)>;
    void setWalletExtras(WalletExtras extras) { _walletExtras = std::move(extras); }

    // The economy environment's values (MINIMUM_WITHDRAW, MULTIPLIER_11_COST, ...), every economy
    // key present (a key nobody set has its built-in value). The app reads the same ones: the remote
    // configuration answers these keys from this environment whatever environment it is asked for.
    std::map<std::string, std::int64_t> values();
    // The environment those values come from: economy.environmentId, else the first seeded one, else
    // the environment of an app build that names none.
    std::string environment() const;
    // Days between two granted cashouts: CASHOUT_WAIT_DURATION_DAYS of the values.
    double cashoutWaitDays();

    // Operators.
    std::vector<storage::LedgerEntry> ledger(const std::string& uid);
    storage::WalletRow wallet(const std::string& uid);
    storage::LedgerEntry adjust(const std::string& uid, std::int64_t amount, const std::string& reason);
    void clearFlag(const std::string& uid);
    Draws& draws() { return _draws; }

    // The wallet as the app reads it, alone or merged into a reply.
    static nlohmann::json walletJson(const storage::WalletRow& wallet, std::int64_t nowMillis);
    static nlohmann::json withWallet(nlohmann::json reply, const storage::WalletRow& wallet,
                                     std::int64_t nowMillis);

    // The operation id of a state-changing call: 1-64 of A-Z a-z 0-9 _ -; required unless `optional`.
    static std::string operationId(const nlohmann::json& data, bool optional = false);

    // Runs `body` in the write transaction the first time (caller, op) is seen and stores its reply;
    // a retry answers that reply. The same id on another call is refused.
    nlohmann::json once(storage::Transaction& tx, const std::string& uid, const std::string& op,
                        const std::string& name, std::int64_t nowMillis,
                        const std::function<nlohmann::json()>& body);

    // Appends an entry for `uid` (the wallet is created on first use).
    storage::LedgerEntry post(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis,
                              const char* kind, std::int64_t amount, std::int64_t multiplierMilli,
                              const std::string& reference);
    // The same for the wallet `from`, read in `tx` and holding the balance the entry starts from.
    storage::LedgerEntry post(storage::Transaction& tx, const storage::WalletRow& from,
                              std::int64_t nowMillis, const char* kind, std::int64_t amount,
                              std::int64_t multiplierMilli, const std::string& reference);

  private:
    // One thing at a time, as a person does them: serving an ad (or a survey) ends the player's open
    // ones of its kind, and those of the other kind still short of their minimum time (one past it may
    // still be reported finished). Ended ones can no longer complete.
    static void endEarlierWork(storage::Transaction& tx, const std::string& uid, std::int64_t nowMillis,
                               const char* serving);

    nlohmann::json serveAd(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json completeAd(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json spinWheel(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json betHighLow(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json buyPowerup(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json surveyOffers(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json serveSurvey(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json completeSurvey(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json enterReferralCode(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json handOverReferral(const functions::CallContext& ctx, const nlohmann::json& data);
    nlohmann::json collectReferrals(const functions::CallContext& ctx, const nlohmann::json& data);

    storage::Storage& _storage;
    const ServiceConfig& _config;
    util::Clock _clock;
    remoteconfig::RemoteConfig& _remoteConfig;
    Draws _draws;
    WalletExtras _walletExtras;
};

}  // namespace backend::economy
