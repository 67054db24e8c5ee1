// "WithdrawScene": the cashout request.
#pragma once

#include "engine/Scene.h"

namespace app::cashout {

void BuildWithdrawScene(engine::Scene& scene);

}  // namespace app::cashout
