#include "app/models/SignInData.h"

#include <string>

#include "base/NrbfReader.h"
#include "base/NrbfWriter.h"

namespace Assets::Models {
namespace {

using base::NrbfMemberKind;
using base::NrbfValue;

const base::NrbfClassDecl& declaration() {
    static const base::NrbfClassDecl decl{
        "Assets.Models.SignInData",
        "RewardsApp, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null",
        {
            {"SignedInprovider", NrbfMemberKind::Enum, "Assets.Enums.SignedInEnum+SignedInType"},
            {"Email", NrbfMemberKind::String, ""},
            {"Password", NrbfMemberKind::String, ""},
            {"SilentSignIn", NrbfMemberKind::Boolean, ""},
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

std::vector<uint8_t> SignInData::Serialize() const {
    return base::nrbfWrite(
        declaration(), {static_cast<int32_t>(SignedInprovider), text(Email), text(Password), SilentSignIn});
}

SignInData SignInData::Deserialize(std::span<const uint8_t> bytes) {
    const std::vector<NrbfValue> v = base::nrbfRead(bytes, declaration());
    SignInData d;
    d.SignedInprovider = static_cast<Assets::Enums::SignedInEnum::SignedInType>(std::get<int32_t>(v[0]));
    d.Email = textOf(v[1]);
    d.Password = textOf(v[2]);
    d.SilentSignIn = std::get<bool>(v[3]);
    return d;
}

}  // namespace Assets::Models
