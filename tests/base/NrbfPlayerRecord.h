// The player record's shape (17 members), shared by the codec's tests, benchmark and fuzz target so
// they all exercise the record the app really stores.
#pragma once

#include "base/NrbfTypes.h"

namespace test {

inline const base::NrbfClassDecl& playerRecordDecl() {
    using K = base::NrbfMemberKind;
    static const base::NrbfClassDecl decl{
        "Rewards.Models.UserData",
        "Rewards, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
        {{"UserId", K::String, ""},
         {"Coins", K::Int32, ""},
         {"CoinsFromPoll", K::Int32, ""},
         {"HighLowWinnings", K::Int32, ""},
         {"AdsWatched", K::Int32, ""},
         {"CashoutDate", K::DateTime, ""},
         {"PowerupEndTime", K::DateTime, ""},
         {"SC", K::String, ""},
         {"C", K::Boolean, ""},
         {"UserRefCode", K::String, ""},
         {"ReffererRefCode", K::String, ""},
         {"EarnedForRef", K::Int32, ""},
         {"EarnedFromRef", K::Int32, ""},
         {"ActivatedPowerup", K::Enum, "Rewards.Enums.PowerupEnum+PowerupType"},
         {"RatingReminder", K::Enum, "Rewards.Enums.RatingEnum+RatingType"},
         {"CoinMultiplyer", K::Single, ""},
         {"SpentOnPowerups", K::Int32, ""}}};
    return decl;
}

}  // namespace test
