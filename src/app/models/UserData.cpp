#include "app/models/UserData.h"

#include <string>
#include <utility>

#include "base/NrbfReader.h"
#include "base/NrbfWriter.h"

namespace Assets::Models {
namespace {

using base::NrbfMemberKind;
using base::NrbfValue;

const base::NrbfClassDecl& declaration() {
    static const base::NrbfClassDecl decl{
        "Assets.Models.UserData",
        "RewardsApp, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
        {
            {"UserId", NrbfMemberKind::String, ""},
            {"Coins", NrbfMemberKind::Int32, ""},
            {"CoinsFromPoll", NrbfMemberKind::Int32, ""},
            {"HighLowWinnings", NrbfMemberKind::Int32, ""},
            {"AdsWatched", NrbfMemberKind::Int32, ""},
            {"CashoutDate", NrbfMemberKind::DateTime, ""},
            {"PowerupEndTime", NrbfMemberKind::DateTime, ""},
            {"SC", NrbfMemberKind::String, ""},
            {"C", NrbfMemberKind::Boolean, ""},
            {"UserRefCode", NrbfMemberKind::String, ""},
            {"ReffererRefCode", NrbfMemberKind::String, ""},
            {"EarnedForRef", NrbfMemberKind::Int32, ""},
            {"EarnedFromRef", NrbfMemberKind::Int32, ""},
            {"ActivatedPowerup", NrbfMemberKind::Enum, "Assets.Enums.PowerupEnum+PowerupType"},
            {"RatingReminder", NrbfMemberKind::Enum, "Assets.Enums.RatingEnum+RatingType"},
            {"CoinMultiplyer", NrbfMemberKind::Single, ""},
            {"SpentOnPowerups", NrbfMemberKind::Int32, ""},
        }};
    return decl;
}

NrbfValue text(const std::optional<std::string>& value) {
    return value ? NrbfValue(*value) : NrbfValue(std::monostate{});
}

std::optional<std::string> textOf(const NrbfValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        return *s;
    }
    return std::nullopt;
}

}  // namespace

std::vector<uint8_t> UserData::Serialize() const {
    return base::nrbfWrite(declaration(), {
                                              text(UserId),
                                              Coins,
                                              CoinsFromPoll,
                                              HighLowWinnings,
                                              AdsWatched,
                                              CashoutDate,
                                              PowerupEndTime,
                                              text(SC),
                                              C,
                                              text(UserRefCode),
                                              text(ReffererRefCode),
                                              EarnedForRef,
                                              EarnedFromRef,
                                              static_cast<int32_t>(ActivatedPowerup),
                                              static_cast<int32_t>(RatingReminder),
                                              CoinMultiplyer,
                                              SpentOnPowerups,
                                          });
}

UserData UserData::Deserialize(std::span<const uint8_t> bytes) {
    // The reader hands the values back in declaration order, each of its declared kind.
    const std::vector<NrbfValue> v = base::nrbfRead(bytes, declaration());
    UserData d;
    d.UserId = textOf(v[0]);
    d.Coins = std::get<int32_t>(v[1]);
    d.CoinsFromPoll = std::get<int32_t>(v[2]);
    d.HighLowWinnings = std::get<int32_t>(v[3]);
    d.AdsWatched = std::get<int32_t>(v[4]);
    d.CashoutDate = std::get<base::DateTime>(v[5]);
    d.PowerupEndTime = std::get<base::DateTime>(v[6]);
    d.SC = textOf(v[7]);
    d.C = std::get<bool>(v[8]);
    d.UserRefCode = textOf(v[9]);
    d.ReffererRefCode = textOf(v[10]);
    d.EarnedForRef = std::get<int32_t>(v[11]);
    d.EarnedFromRef = std::get<int32_t>(v[12]);
    d.ActivatedPowerup = static_cast<Assets::Enums::PowerupEnum::PowerupType>(std::get<int32_t>(v[13]));
    d.RatingReminder = static_cast<Assets::Enums::RatingEnum::RatingType>(std::get<int32_t>(v[14]));
    d.CoinMultiplyer = std::get<float>(v[15]);
    d.SpentOnPowerups = std::get<int32_t>(v[16]);
    return d;
}

}  // namespace Assets::Models
