// The surveys on offer and what each pays, by survey class: the survey wall shows them and its
// server half credits them, so both read the one list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rules::surveys {

struct Offer {
    std::string_view surveyClass;
    std::int32_t reward;
};

inline constexpr Offer offers[] = {
    {"consumer", 25}, {"food", 40}, {"mobility", 60}, {"media", 80}, {"gaming", 100}, {"finance", 120},
};

inline std::optional<std::int32_t> rewardOf(std::string_view surveyClass) {
    for (const Offer& o : offers)
        if (o.surveyClass == surveyClass)
            return o.reward;
    return std::nullopt;
}

}  // namespace rules::surveys
