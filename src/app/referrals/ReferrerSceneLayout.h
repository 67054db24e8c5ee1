// "ReferrerScene": the player's referral code and the code entry.
#pragma once

#include "engine/Scene.h"

void BuildReferrerScene(engine::Scene& scene);
