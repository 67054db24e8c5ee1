// The process-wide record of the signed-in player, on its way into the app context's player state
// (app/models/PlayerState.h, where the wallet already is). Fields are read and written directly by
// name from the main thread and from worker-thread completions, so each is a Synced value.
#pragma once

#include <cstdint>
#include <string>

#include "app/enums/Enums.h"
#include "base/DateTime.h"
#include "base/Synced.h"

namespace Assets::Models {

struct PlayerInfo {
    PlayerInfo() = delete;

    using PowerupType = Assets::Enums::PowerupEnum::PowerupType;
    using RatingType = Assets::Enums::RatingEnum::RatingType;
    using SignedInType = Assets::Enums::SignedInEnum::SignedInType;

    static inline base::Synced<std::string> UserId{"testID"};
    static inline base::Synced<std::string> DisplayName;
    static inline base::Synced<std::string> Email;
    static inline base::Synced<std::string> Password;
    static inline base::Synced<SignedInType> SignedInprovider{SignedInType::None};
    static inline base::Synced<RatingType> RatingReminder{RatingType::None};
    static inline base::Synced<bool> SilentSignIn{false};
    static inline base::Synced<std::string> UserRefCode;  // none until the server names it
    static inline base::Synced<std::string> ReferrerRefCode;
    static inline base::Synced<int32_t> EarnedForRef{0};
    static inline base::Synced<base::DateTime> CashoutAvailableDate{base::DateTime::MinValue()};

    // Puts every field back to its start value: what app start does (and each test).
    static void ResetToStartValues();
};

}  // namespace Assets::Models
