// The cloud-database repository: referral codes under "Codes" (registration at sign-in), the referral
// coins the server hands from a referred player to the referrer (hand-over on the referred player's
// phone, collection on the referrer's), and the confirmation of granted cashouts under "Withdraw".
//
// The app's context owns the one instance, which calls the server through the context's CoinServer
// and saves through its SaveService. The registration, the collection and the cashout store move to a
// worker thread first and never need the main thread; the other operations resume on the kind of
// thread that started them. The owner waits for them (WaitForPendingWork) before it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/WithdrawInfo.h"
#include "base/Synced.h"
#include "base/Task.h"

namespace platform {
class Random;
}

namespace app::services {
class CoinServer;
class SaveService;
}  // namespace app::services

namespace app::models {
struct PlayerState;
}

namespace app::repositories {

class RealTimeDatabase {
  public:
    // The player's state is `player` (the main thread's).
    RealTimeDatabase(app::services::CoinServer& coins, app::services::SaveService& saves,
                     app::models::PlayerState& player)
        : _coins(coins), _saves(saves), _player(player) {}
    RealTimeDatabase(const RealTimeDatabase&) = delete;
    RealTimeDatabase& operator=(const RealTimeDatabase&) = delete;

    // Loads the player record, then registers a new player's code (or refreshes a returning player's
    // "LastLogin") and hands a returning player's referral share over. A returning player whose record
    // still holds the built-in code, or a code whose node another account owns, is given a fresh code.
    // Ends with the first error.
    base::Task<void> AddUserCodeToDatabase();
    // A drawn code for which "Codes" held nothing when it was read.
    static base::Task<std::string> EnsureUniqueRefCodeCreated();
    // Writes Codes/<code>/LastLogin (UTC now) and, for a new player (whose address is given),
    // Codes/<code>/Email; true when done.
    static base::Task<bool> AddCodeToDatabase(std::string code, std::string newPlayersEmail = {});
    // Six characters of the code alphabet, whatever the argument says.
    static std::string GenerateRefCode(int32_t codeLength);
    // Asks the server to hand the referrer's share over (5% of what the player earned since the last
    // hand-over, computed by the server) for a player who entered a code; true when the server did,
    // which it does once the player qualifies (balance >= 100, ads watched >= 15). Faults when the
    // server could not be asked.
    base::Task<bool> AddCoinsToReferrerInDatabase();
    // Starts collecting what the server holds for the player's referrals and returns. Collections
    // run one after another; the collected coins reach the wallet and the announcement.
    void GetRefBonus();
    // The most recently started collection (ended when it is over); empty before the first.
    base::Task<void> LastRefBonusCollection();

    // Writes a granted cashout's record under a fresh key of "Withdraw", unless the player is flagged:
    // the server wrote the record with its grant and takes this write as the app's confirmation.
    // Returns at once; a failed write only reaches the log.
    void SaveWithdrawRequestToDatabase(const app::models::WithdrawInfo& info);

    // A code no player is given: never drawn, so a record holding it is known to have
    // no registered code.
    static constexpr std::string_view BuiltInRefCode = "ABC123";
    // Six characters, each A-Z or 0-9.
    static bool IsCodeForm(std::string_view text);
    // Only characters A-Z and 0-9 (any length).
    static bool HasOnlyCodeCharacters(std::string_view text);

    // Waits until every registration, collection and cashout record write started here has ended
    // (false when `timeout` passed first): the owner before it goes, and tests before they tear the
    // database down. None of them needs the main thread, so the main thread may wait here.
    bool WaitForPendingWork(std::chrono::milliseconds timeout);
    // What a collection that paid coins hands to the main thread (the sum and the ledger entries that
    // booked it); the context sets it.
    std::function<void(int64_t, const std::vector<int64_t>&)> onSharesCollected;

    // Work started here that has not ended yet.
    int PendingWork() const { return _running.load(std::memory_order_acquire); }

  private:
    struct Steps;
    // Counts work as running until the returned holder goes.
    std::shared_ptr<void> holdRunning();

    static constexpr int32_t _refCcodeLength = 6;
    // The app's shared random source (the platform's), which every code draw takes from.
    static platform::Random& random();

    app::services::CoinServer& _coins;
    app::services::SaveService& _saves;
    app::models::PlayerState& _player;  // main thread
    std::atomic<int> _running{0};
    std::mutex _collectionMutex;
    base::Task<void> _lastCollection;  // under _collectionMutex
};

}  // namespace app::repositories
