// The stored player record: the values of the player's state that survive between runs, with their seal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/enums/Enums.h"
#include "base/DateTime.h"

namespace app::models {

// Members in file order; the order and the types are the record format. Texts may be absent (a null
// in the stream), which every reader treats like empty text. The member names are the stored file's
// own (`C`, `ReffererRefCode`, `CoinMultiplyer` included) and stay as they are here; the app's state
// (PlayerState) names them its own way.
struct UserData {
    std::optional<std::string> UserId;
    int32_t Coins = 0;
    int32_t CoinsFromPoll = 0;
    int32_t HighLowWinnings = 0;
    int32_t AdsWatched = 0;
    base::DateTime CashoutDate;
    base::DateTime PowerupEndTime;
    std::optional<std::string> SC;  // the seal
    bool C = false;                 // the tamper flag
    std::optional<std::string> UserRefCode;
    std::optional<std::string> ReffererRefCode;
    int32_t EarnedForRef = 0;
    int32_t EarnedFromRef = 0;
    app::enums::PowerupEnum::PowerupType ActivatedPowerup = app::enums::PowerupEnum::PowerupType::None;
    app::enums::RatingEnum::RatingType RatingReminder = app::enums::RatingEnum::RatingType::None;
    float CoinMultiplyer = 1.0f;
    int32_t SpentOnPowerups = 0;

    bool operator==(const UserData&) const = default;

    // The record as one object stream. Throws base::NrbfError for text that is not valid UTF-8.
    std::vector<uint8_t> Serialize() const;
    // Reads one record from a stream; throws base::NrbfError when the stream is broken or its root
    // object is not a record of this class.
    static UserData Deserialize(std::span<const uint8_t> bytes);
};

}  // namespace app::models
