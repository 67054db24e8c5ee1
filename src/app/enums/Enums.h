// The shared enumerations, each a 32-bit enumeration inside a holder type of its own.
#pragma once

#include <cstdint>

namespace app::enums {

struct PopupTypeEnum {
    enum class PopupType : int32_t { Success = 1, Warning = 2, Error = 3 };
};

struct PowerupEnum {
    enum class PowerupType : int32_t { None = 0, Multiplier11 = 1, Multiplier15 = 2, Multiplier20 = 3 };
};

struct RatingEnum {
    enum class RatingType : int32_t { None = 0, RemindLater = 1, Cancel = 2 };
};

struct SignedInEnum {
    enum class SignedInType : int32_t { None = 0, Google = 1, Email = 2 };
};

struct AdResultEnum {
    enum class AdResult : int32_t { Success = 1, Failed = 2, Finished = 3 };
};

struct RewardEnum {
    enum class RewardType : int32_t { SmallReward = 0, MediumReward = 1, LargeReward = 2, HugeReward = 3 };
};

}  // namespace app::enums
