#include "app/models/PlayerInfo.h"

namespace Assets::Models {

std::mutex& PlayerInfo::WalletMutex() {
    static std::mutex mutex;
    return mutex;
}

void PlayerInfo::ResetToStartValues() {
    UserId = "testID";
    DisplayName = "";
    Balance = 0;
    CoinsPerEuro = 0.0;
    HighLowWinnings = 0;
    CoinsFromPoll = 0;
    AdsWatched = 0;
    SpentOnPowerups = 0;
    Email = "";
    Password = "";
    SignedInprovider = SignedInType::None;
    RatingReminder = RatingType::None;
    SilentSignIn = false;
    C = false;
    UserRefCode = "";
    ReferrerRefCode = "";
    ReferredBonusCoins = 500;
    ReferrerBonusCoins = 300;
    EarnedFromRef = 0;
    EarnedForRef = 0;
    MinimumWithdraw = 10000.0f;
    CashoutWaitDays = 3.0f;
    CashoutAvailableDate = base::DateTime::MinValue();
    PowerupEndTime = base::DateTime::MinValue();
    ActivatedPowerup = PowerupType::None;
    PowerupDurationMinutes = 60.0f;
    CoinMultiplyer = 1.0f;
}

}  // namespace Assets::Models
