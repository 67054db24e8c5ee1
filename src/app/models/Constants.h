// The remote economy keys, and the forms of the two build settings that go with the remote
// configuration and the ad service (their values are the program's: app::AppSettings).
#pragma once

#include <string>

namespace app::models {

struct Constants {
    Constants() = delete;

    static constexpr const char* MINIMUM_WITHDRAW = "MINIMUM_WITHDRAW";
    static constexpr const char* MULTIPLIER_11_COST = "MULTIPLIER_11_COST";
    static constexpr const char* MULTIPLIER_15_COST = "MULTIPLIER_15_COST";
    static constexpr const char* MULTIPLIER_20_COST = "MULTIPLIER_20_COST";
    static constexpr const char* POWERUP_DURATION_MINUTES = "POWERUP_DURATION_MINUTES";
    static constexpr const char* CASHOUT_WAIT_DURATION_DAYS = "CASHOUT_WAIT_DURATION_DAYS";
    static constexpr const char* REFERRED_BONUS_COINS = "REFERRED_BONUS_COINS";
    static constexpr const char* REFERRER_BONUS_COINS = "REFERRER_BONUS_COINS";

    // Whether a text has the form of each setting: 7 decimal digits; a UUID in 8-4-4-4-12 hex form.
    static bool IsGameIdForm(const std::string& text);
    static bool IsUuidForm(const std::string& text);
};

}  // namespace app::models
