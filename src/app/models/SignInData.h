// The stored sign-in record: how the player last signed in, for the remembered sign-in at next start.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/enums/Enums.h"

namespace app::models {

// Members in file order; the order and the types are the record format. The member names are the
// stored file's own (`SignedInprovider` included); the app's state (PlayerState::account) names
// them its own way.
struct SignInData {
    app::enums::SignedInEnum::SignedInType SignedInprovider = app::enums::SignedInEnum::SignedInType::None;
    std::optional<std::string> Email;
    std::optional<std::string> Password;  // in protected form in the file
    bool SilentSignIn = false;

    bool operator==(const SignInData&) const = default;

    // The record as one object stream. Throws base::NrbfError for text that is not valid UTF-8.
    std::vector<uint8_t> Serialize() const;
    // Reads one record from a stream; throws base::NrbfError when the stream is broken or its root
    // object is not a record of this class.
    static SignInData Deserialize(std::span<const uint8_t> bytes);
};

}  // namespace app::models
