// One of each platform facility. The programs (and tests) fill it and install it at start; app code
// reaches the facilities only through it.
#pragma once

#include "platform/AccountSignIn.h"
#include "platform/Ads.h"
#include "platform/Backend.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/KeyStore.h"
#include "platform/Random.h"
#include "platform/RemoteConfig.h"
#include "platform/Storage.h"
#include "platform/Surveys.h"

namespace platform {

struct Platform {
    Clock* clock = nullptr;
    Random* random = nullptr;
    Storage* storage = nullptr;
    Paths* paths = nullptr;
    NetworkReachability* network = nullptr;
    WebOpener* web = nullptr;
    Log* log = nullptr;
    BackendApp* backend = nullptr;
    AdService* ads = nullptr;
    SurveyService* surveys = nullptr;
    RemoteConfig* remoteConfig = nullptr;
    AccountSignIn* signIn = nullptr;
    KeyStore* keyStore = nullptr;
};

// Installs the facilities for the whole process (before any app code runs, and again by each test).
void Install(const Platform& platform);
// The installed facilities; aborts with a message when nothing was installed.
const Platform& Get();

}  // namespace platform
