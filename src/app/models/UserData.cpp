/*
 * Turns the stored player record into one object stream and back. A single declaration names the
 * class, its library and its seventeen members; Serialize hands it to the writer with the values,
 * and Deserialize hands the same one to the reader. Names matter only in that declaration: both
 * methods pair values with members by position. The declaration, the value list and the indices
 * v[0] to v[16] must therefore change together.
 */
#include "app/models/UserData.h"

#include <string>
#include <utility>

#include "app/models/RecordLibrary.h"
#include "base/NrbfReader.h"
#include "base/NrbfWriter.h"

namespace app::models {
namespace {

using base::NrbfMemberKind;
using base::NrbfValue;

// The third entry of a member is the stored type name of an enum and stays empty for the other
// kinds. The static local is built on the first call and shared by reference afterwards.
const base::NrbfClassDecl& declaration() {
    static const base::NrbfClassDecl decl{
        "Assets.Models.UserData",
        kRecordLibrary,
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

}  // namespace

// Values go in declaration order, each in the form its declared kind expects: optional texts pass
// through nrbfText, and enums go as their int32_t number.
std::vector<uint8_t> UserData::Serialize() const {
    return base::nrbfWrite(declaration(), {
                                              base::nrbfText(UserId),
                                              Coins,
                                              CoinsFromPoll,
                                              HighLowWinnings,
                                              AdsWatched,
                                              CashoutDate,
                                              PowerupEndTime,
                                              base::nrbfText(SC),
                                              C,
                                              base::nrbfText(UserRefCode),
                                              base::nrbfText(ReffererRefCode),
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
    // Each std::get must name the type that belongs to the kind declared at that index; a
    // different one throws std::bad_variant_access. Inserting a member in the middle shifts every
    // index after it.
    UserData d;
    d.UserId = base::nrbfTextOf(v[0]);
    d.Coins = std::get<int32_t>(v[1]);
    d.CoinsFromPoll = std::get<int32_t>(v[2]);
    d.HighLowWinnings = std::get<int32_t>(v[3]);
    d.AdsWatched = std::get<int32_t>(v[4]);
    d.CashoutDate = std::get<base::DateTime>(v[5]);
    d.PowerupEndTime = std::get<base::DateTime>(v[6]);
    d.SC = base::nrbfTextOf(v[7]);
    d.C = std::get<bool>(v[8]);
    d.UserRefCode = base::nrbfTextOf(v[9]);
    d.ReffererRefCode = base::nrbfTextOf(v[10]);
    d.EarnedForRef = std::get<int32_t>(v[11]);
    d.EarnedFromRef = std::get<int32_t>(v[12]);
    // The inverse of the casts in Serialize: the record holds the enumerator's number, so
    // renumbering PowerupType or RatingType would change the meaning of records already stored.
    d.ActivatedPowerup = static_cast<app::enums::PowerupEnum::PowerupType>(std::get<int32_t>(v[13]));
    d.RatingReminder = static_cast<app::enums::RatingEnum::RatingType>(std::get<int32_t>(v[14]));
    d.CoinMultiplyer = std::get<float>(v[15]);
    d.SpentOnPowerups = std::get<int32_t>(v[16]);
    return d;
}

}  // namespace app::models
