// Every platform facility the app's screens reach, as fakes, and the one place that wires them into a
// platform::Platform. Screen fixtures inherit it, so tests name the fakes directly (clock, storage, ...).
#pragma once

#include "platform/Platform.h"
#include "support/FakeAccountSignIn.h"
#include "support/FakeAdService.h"
#include "support/FakeBackend.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"
#include "support/FakeEconomy.h"
#include "support/FakeRemoteConfig.h"
#include "support/FakeSurveyService.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryKeyStore.h"
#include "support/MemoryLog.h"
#include "support/MemoryStorage.h"
#include "support/ScriptedRandom.h"

namespace testsupport {

// The services beyond the game screens' own; a screen test leaves out what it does not reach, so the
// app's code sees them missing, as it would on a platform without them.
struct AppServices {
    bool remoteConfig = false;
    bool surveys = false;
    bool signIn = false;
    bool keyStore = false;
};

struct AppFakes {
    using Services = AppServices;
    static constexpr Services kAllServices{true, true, true, true};

    // The fakes as a platform; `backendApp` stands in for the fake backend when given (a real client).
    platform::Platform Wire(Services services = {}, platform::BackendApp* backendApp = nullptr) {
        platform::Platform p;
        p.clock = &clock;
        p.random = &random;
        p.network = &network;
        p.web = &web;
        p.log = &log;
        p.ads = &ads;
        p.paths = &paths;
        p.storage = &storage;
        p.backend = backendApp != nullptr ? backendApp : &backend;
        if (services.remoteConfig)
            p.remoteConfig = &remoteConfig;
        if (services.surveys)
            p.surveys = &surveys;
        if (services.signIn)
            p.signIn = &signIn;
        if (services.keyStore)
            p.keyStore = &keyStore;
        return p;
    }

    void Install(Services services = {}, platform::BackendApp* backendApp = nullptr) {
        platform::Install(Wire(services, backendApp));
    }

    FakeClock clock;
    ScriptedRandom random{424242};
    FakeNetwork network;
    FakeWebOpener web;
    MemoryLog log;
    FakeAdService ads;
    FakePaths paths;
    MemoryStorage storage;
    MemoryDatabase database;
    FakeBackendApp backend{database};
    FakeRemoteConfig remoteConfig;
    FakeSurveyService surveys;
    FakeAccountSignIn signIn;
    MemoryKeyStore keyStore;
    // Answers the coin functions of `backend` as the server does (a test may set its own handler).
    FakeEconomy economy{backend.functions, clock, &remoteConfig};
};

}  // namespace testsupport
