// The cloud-database repository: referral codes under "Codes" (registration at sign-in), the referral
// coins the server hands from a referred player to the referrer (hand-over on the referred player's
// phone, collection on the referrer's), and the confirmation of granted cashouts under "Withdraw".
//
// Everything is static. The registration, the collection and the cashout store move to a worker
// thread first and never need the main thread; the other operations resume on the kind of thread
// that started them.
#pragma once

#include <chrono>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/models/WithdrawInfo.h"
#include "base/Synced.h"
#include "base/Task.h"

namespace platform {
class Random;
}

namespace Assets::Repositories {

class RealTimeDatabase {
  public:
    RealTimeDatabase() = delete;

    // Loads the player record, then registers a new player's code (or refreshes a returning player's
    // "LastLogin") and hands a returning player's referral share over. A returning player whose record
    // still holds the built-in code, or a code whose node another account owns, is given a fresh code.
    // Ends with the first error.
    static base::Task<void> AddUserCodeToDatabase();
    // A drawn code for which "Codes" held nothing when it was read.
    static base::Task<std::string> EnsureUniqueRefCodeCreated();
    // Writes Codes/<code>/LastLogin (UTC now) and, for a new player, Codes/<code>/Email; true when done.
    static base::Task<bool> AddCodeToDatabase(std::string code, bool isUserNew);
    // Six characters of the code alphabet, whatever the argument says.
    static std::string GenerateRefCode(int32_t codeLength);
    // Asks the server to hand the referrer's share over (5% of what the player earned since the last
    // hand-over, computed by the server) for a player who entered a code; true when the server did,
    // which it does once the player qualifies (balance >= 100, ads watched >= 15). Faults when the
    // server could not be asked.
    static base::Task<bool> AddCoinsToReferrerInDatabase();
    // Starts collecting what the server holds for the player's referrals and returns. Collections
    // run one after another; the collected coins reach the wallet and the announcement.
    static void GetRefBonus();
    // The most recently started collection (ended when it is over); empty before the first.
    static base::Task<void> LastRefBonusCollection();

    // Writes a granted cashout's record under a fresh key of "Withdraw", unless the player is flagged:
    // the server wrote the record with its grant and takes this write as the app's confirmation.
    // Returns at once; a failed write only reaches the log.
    static void SaveWithdrawRequestToDatabase(const Assets::Models::WithdrawInfo& info);

    // The start value of PlayerInfo::UserRefCode: never drawn, so a record holding it is known to have
    // no registered code.
    static constexpr std::string_view BuiltInRefCode = "ABC123";
    // Six characters, each A-Z or 0-9.
    static bool IsCodeForm(std::string_view text);
    // Only characters A-Z and 0-9 (any length).
    static bool HasOnlyCodeCharacters(std::string_view text);

    // Test-only: puts the static state back to its start values between test cases.
    static void ResetForTests();
    // Waits until every cashout record write started by SaveWithdrawRequestToDatabase has ended: the
    // program before it exits, and tests before they tear the database down.
    static bool WaitForPendingWithdrawWrites(std::chrono::milliseconds timeout);

  private:
    static constexpr int32_t _refCcodeLength = 6;
    // The app's shared random source (the platform's), which every code draw takes from.
    static platform::Random& random();
};

}  // namespace Assets::Repositories
