// The app's one owned state: the player's session and the services every screen uses. The program
// makes one (programs/rewards-app/AppServices.cpp), a test fixture makes one per test; the engine
// carries it and components reach it through their scene: `context<app::AppContext>()`. It is read
// and written on the main thread only: workers hand their results back through the main queue.
//
// The services are made once, with it, in the order they depend on one another. Work they start on
// workers (saves, function calls, registrations, collections, cashout writes) reaches them until it
// ends, so the context does not go before that work has ended: Settle waits for it, and the
// destructor settles first.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "app/AppSettings.h"
#include "app/models/PlayerState.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/services/SealReport.h"
#include "app/shell/Announcements.h"
#include "app/shell/DeviceSettings.h"
#include "app/shell/Notices.h"
#include "app/shell/RemoteConfigScript.h"
#include "app/shell/ShellState.h"
#include "app/surveys/SurveyState.h"
#include "engine/Context.h"

namespace app {

class AppContext final : public engine::Context {
  public:
    AppContext();
    ~AppContext() override;

    // Waits until no work the services started is under way (false when `timeout` passed first). On
    // the main thread it runs what the workers hand back meanwhile, since a call ends only once its
    // result has been handed over there.
    bool Settle(std::chrono::milliseconds timeout);
    // Counts work that reaches the context from workers outside its services (a sign-in attempt) as
    // under way until the returned holder goes; Settle waits for it too.
    std::shared_ptr<void> HoldWork();

    AppSettings settings;
    // The player's settings on this device (sound, the first-run cards).
    shell::DeviceSettings device;

    // The player's session: one plain value, the main thread's. The services that write it (a reply's
    // wallet, a loaded record) or copy it (a save) hold it from here; it goes after them.
    models::PlayerState player;

    app::services::SaveService saves{player};
    app::services::CoinServer coins{saves, player};
    app::repositories::RealTimeDatabase database{coins, saves, player};
    app::services::SealReport sealReport;
    // Where the remote economy settings' fetches write (the player's economy), while the context lives.
    app::shell::RemoteSettingsLink remoteSettings{player};

    shell::ShellState shell;
    // Results of screens that have gone, waiting for a screen that can show them.
    app::shell::Announcements announcements;
    // What happened to the player's coins elsewhere, behind the top bar's badge, and the news marks.
    app::shell::Notices notices;
    surveys::SurveyState surveys;

    // Test-only: the next time sign-in step `step` (1 to 3) runs its own work, it ends as `outcome`
    // (a StepEnd) instead (PostSignInSequence::EndStepForTests). Steps run on workers too.
    struct StepProbe {
        std::mutex mutex;
        int step = 0;
        int outcome = 0;
    } signInProbe;

  private:
    std::atomic<int> _work{0};
};

}  // namespace app
