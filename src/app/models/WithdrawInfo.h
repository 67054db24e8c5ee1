// The stored record of a granted cashout: one child of "Withdraw" in the cloud database.
#pragma once

#include <cstdint>
#include <string>

namespace app::models {

struct WithdrawInfo {
    int32_t Coins = 0;
    int32_t CoinsFromRef = 0;
    int32_t AdsWatched = 0;
    std::string CashoutDate;
    std::string DisplayName;
    std::string WithdrawEmail;
    std::string UserEmail;
    int32_t CoinsFromPoll = 0;
    std::string AmountEur;
    std::string AmountBtc;

    // One JSON object, a member per field in declaration order: integers as numbers, texts as
    // strings (an empty text stays an empty string).
    std::string ToJson() const;
};

}  // namespace app::models
