// The signed-in player's session as the app holds it: one plain value, owned by the app's context and
// read and written on the main thread only (workers hand their results back through the main queue).
// Its start values are those of a fresh app start with no one signed in.
#pragma once

#include <cstdint>
#include <string>

#include "app/enums/Enums.h"
#include "base/DateTime.h"
#include "rules/Powerups.h"

namespace app::models {

using PowerupType = app::enums::PowerupEnum::PowerupType;
using RatingType = app::enums::RatingEnum::RatingType;
using SignedInType = app::enums::SignedInEnum::SignedInType;

// Who is signed in, and how the next start signs in again; empty while no one is.
struct Account {
    std::string userId;
    std::string displayName;
    std::string email;
    std::string password;  // the remembered e-mail sign-in's; kept protected in the sign-in record
    SignedInType provider = SignedInType::None;
    bool silentSignIn = false;  // the next start signs in by itself
};

// The coins and counters the server keeps for the player, with the powerup it runs: what every
// reply's wallet replaces whole, and what the record on the device caches.
struct Wallet {
    int32_t balance = 0;
    int32_t adsWatched = 0;
    int32_t coinsFromSurveys = 0;
    int32_t earnedFromReferrals = 0;  // shares of referred players' earnings collected
    int32_t highLowWinnings = 0;
    int32_t spentOnPowerups = 0;
    PowerupType powerup = PowerupType::None;
    float multiplier = 1.0f;  // 1 without a powerup
    base::DateTime powerupEnds = base::DateTime::MinValue();
};

// The economy the app shows and goes by: the operator's remote settings once a fetch brought them,
// these built-in values before (and after a failed fetch).
struct EconomySettings {
    float minimumWithdraw = 10000.0f;  // coins
    float cashoutWaitDays = 3.0f;      // between two cashouts
    float powerupMinutes = 60.0f;      // how long a bought powerup lasts
    int32_t referredBonusCoins = 500;  // for the player who enters a code
    int32_t referrerBonusCoins = 300;  // for the code's owner
    rules::powerups::Prices powerupPrices;
};

struct PlayerState {
    Account account;
    Wallet wallet;
    EconomySettings economy;
    // The player's own referral code, as the server names it (none until it does), and the code the
    // player entered (none before).
    std::string referralCode;
    std::string referrerCode;
    // What the player earned since the last hand-over of the referrer's share.
    int32_t earnedForReferrer = 0;
    // The first moment the next cashout may be asked for.
    base::DateTime cashoutAvailable = base::DateTime::MinValue();
    RatingType ratingReminder = RatingType::None;
    // The server's "ch" flag (or the record's own, until the server names it): cashouts are refused.
    bool flagged = false;
    // What a coin is worth at a cashout, from the server's wallet reply at sign-in; 0 until known.
    double coinsPerEuro = 0.0;

    // The newest wallet version applied and whose it was: an older reply for the same account that
    // arrives later is not applied.
    struct AppliedWallet {
        std::string account;
        int64_t version = -1;
    } appliedWallet;
};

}  // namespace app::models
