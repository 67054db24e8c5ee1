/*
 * Assigns every static field the value its declaration starts with, so a new field needs a line
 * here too.
 */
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
    EarnedForRef = 0;
    CashoutAvailableDate = base::DateTime::MinValue();
}

}  // namespace Assets::Models
