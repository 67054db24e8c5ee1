// The surveys on offer, what each pays and how long it takes, by survey class: the survey wall's
// server half offers them and credits them, and the wall shows them, so all read the one list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rules::surveys {

struct Offer {
    std::string_view surveyClass;
    std::int32_t reward;
    // The stated length: what a person typically takes, about 20 s a question of the survey.
    std::int32_t lengthSeconds;
};

inline constexpr Offer offers[] = {
    {"consumer", 25, 40}, {"food", 40, 60},    {"mobility", 60, 60},
    {"media", 80, 80},    {"gaming", 100, 60}, {"finance", 120, 60},
};

inline const Offer* offerOf(std::string_view surveyClass) {
    for (const Offer& o : offers)
        if (o.surveyClass == surveyClass)
            return &o;
    return nullptr;
}

inline std::optional<std::int32_t> rewardOf(std::string_view surveyClass) {
    const Offer* o = offerOf(surveyClass);
    return o ? std::optional<std::int32_t>(o->reward) : std::nullopt;
}

}  // namespace rules::surveys
