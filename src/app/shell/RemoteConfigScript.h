// The remote economy settings: after a sign-in, one fetch of the eight economy values for the player;
// its completion writes them into PlayerInfo and the powerup prices, or the built-in values when the
// fetch failed. An instance on a screen does nothing.
#pragma once

#include <string>

#include "engine/Component.h"
#include "platform/RemoteConfig.h"

class RemoteConfigScript : public engine::Component {
  public:
    // Empty attribute records: the fetch carries no targeting data besides the user id.
    struct userAttributes {};
    struct appAttributes {};

    // Starts one fetch for `userId` and returns at once. Any thread.
    static void InitializeServices(const std::string& userId);
    // The fetch's completion handler; runs on the thread the service reports on.
    static void ApplyRemoteSettings(const platform::ConfigResponse& configResponse);

    bool takesTaps() const override { return false; }

    // Test-only: forgets the subscription between test cases (each installs a new service).
    static void ResetForTests();
};
