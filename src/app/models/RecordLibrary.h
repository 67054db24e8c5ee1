// The library identity both record files carry in their object stream.
#pragma once

namespace app::models {

inline constexpr const char* kRecordLibrary =
    "RewardsApp, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null";

}  // namespace app::models
