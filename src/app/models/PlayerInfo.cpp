#include "app/models/PlayerInfo.h"

namespace Assets::Models {

void PlayerInfo::ResetToStartValues() {
    UserId = "testID";
    DisplayName = "";
    Email = "";
    Password = "";
    SignedInprovider = SignedInType::None;
    RatingReminder = RatingType::None;
    SilentSignIn = false;
    UserRefCode = "";
    ReferrerRefCode = "";
    ReferredBonusCoins = 500;
    ReferrerBonusCoins = 300;
    EarnedForRef = 0;
    MinimumWithdraw = 10000.0f;
    CashoutWaitDays = 3.0f;
    CashoutAvailableDate = base::DateTime::MinValue();
    PowerupDurationMinutes = 60.0f;
}

}  // namespace Assets::Models
