// "ReferrerScene": the player's referral code and the code entry.
#pragma once

#include "engine/Scene.h"

namespace app::referrals {

void BuildReferrerScene(engine::Scene& scene);

}  // namespace app::referrals
