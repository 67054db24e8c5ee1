// The app's one owned state: the player's session and the services every screen uses. The program
// makes one (programs/rewards-app/AppServices.cpp), a test fixture makes one per test; the engine
// carries it and components reach it through their scene: `context<app::AppContext>()`. It is read
// and written on the main thread only: workers hand their results back through the main queue.
#pragma once

#include "engine/Context.h"

namespace app {

class AppContext final : public engine::Context {
  public:
    AppContext() = default;
};

}  // namespace app
