// "WithdrawScene": the cashout request.
#pragma once

#include "engine/Scene.h"

void BuildWithdrawScene(engine::Scene& scene);
