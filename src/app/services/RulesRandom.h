// The app's shared random source as the shared rules draw from it, so the rules' draws are the
// ones tests script.
#pragma once

#include "platform/Platform.h"
#include "rules/Uniform.h"

namespace app::services {

class RulesRandom final : public rules::Uniform {
  public:
    std::int32_t between(std::int32_t minInclusive, std::int32_t maxInclusive) override {
        return platform::Get().random->RangeInt(minInclusive, maxInclusive);
    }
};

}  // namespace app::services
