/*
 * Converts the remembered sign-in to and from a binary record. One declaration describes the
 * layout for both directions, so its member order, the values listed in Serialize and the indices
 * in Deserialize have to change together.
 */
#include "app/models/SignInData.h"

#include <string>

#include "app/models/RecordLibrary.h"
#include "base/NrbfReader.h"
#include "base/NrbfWriter.h"

namespace app::models {
namespace {

using base::NrbfMemberKind;
using base::NrbfValue;

// Built on the first call and shared afterwards. These names go into the record, so they stay as
// they are even where the C++ types are named differently.
const base::NrbfClassDecl& declaration() {
    static const base::NrbfClassDecl decl{
        "Assets.Models.SignInData",
        kRecordLibrary,
        {
            {"SignedInprovider", NrbfMemberKind::Enum, "Assets.Enums.SignedInEnum+SignedInType"},
            {"Email", NrbfMemberKind::String, ""},
            {"Password", NrbfMemberKind::String, ""},
            {"SilentSignIn", NrbfMemberKind::Boolean, ""},
        }};
    return decl;
}

}  // namespace

std::vector<uint8_t> SignInData::Serialize() const {
    return base::nrbfWrite(declaration(), {static_cast<int32_t>(SignedInprovider), base::nrbfText(Email),
                                           base::nrbfText(Password), SilentSignIn});
}

SignInData SignInData::Deserialize(std::span<const uint8_t> bytes) {
    const std::vector<NrbfValue> v = base::nrbfRead(bytes, declaration());
    SignInData d;
    // std::get throws if the value read is not of the declared kind.
    d.SignedInprovider = static_cast<app::enums::SignedInEnum::SignedInType>(std::get<int32_t>(v[0]));
    d.Email = base::nrbfTextOf(v[1]);
    d.Password = base::nrbfTextOf(v[2]);
    d.SilentSignIn = std::get<bool>(v[3]);
    return d;
}

}  // namespace app::models
