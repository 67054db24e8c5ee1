// The two sign-in screens: "AuthenticationScene" (sign-up, identity-provider sign-in) and "LoginScene".
#pragma once

#include "engine/Scene.h"

namespace app::accounts {

void BuildAuthenticationScene(engine::Scene& scene);
void BuildLoginScene(engine::Scene& scene);

}  // namespace app::accounts
