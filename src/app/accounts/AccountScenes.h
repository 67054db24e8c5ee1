// The two sign-in screens: "AuthenticationScene" (sign-up, identity-provider sign-in) and "LoginScene".
#pragma once

#include "engine/Scene.h"

void BuildAuthenticationScene(engine::Scene& scene);
void BuildLoginScene(engine::Scene& scene);
