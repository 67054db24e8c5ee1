// Per-frame cost of the three earning screens through the real layouts, idle and while their animation
// runs: the wheel spinning down, the High-Low number rolling, the powerup countdown. Ads come from the
// local ad network (always filled, closable at once); saves go to in-memory files.
#include <benchmark/benchmark.h>

#include <chrono>

#include "adapters/ads/LocalAdNetwork.h"
#include "adapters/device/SystemClock.h"
#include "adapters/device/SystemRandom.h"
#include "app/AppContext.h"
#include "app/Scenes.h"
#include "app/highlow/HighLowHandler.h"
#include "app/powerups/PowerupHandlerScript.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/Notices.h"
#include "app/wheel/WheelScript.h"
#include "base/Executors.h"
#include "engine/Engine.h"
#include "platform/Platform.h"
#include "support/FakeBackend.h"
#include "support/MemoryDatabase.h"
#include "support/MemoryStorage.h"

using app::RegisterAllScenes;
using app::highlow::HighLowHandler;
using app::wheel::WheelScript;

namespace {

class ReachableNetwork : public platform::NetworkReachability {
  public:
    bool IsReachable() const override { return true; }
};

class QuietLog : public platform::Log {
  public:
    void Debug(std::string_view) override {}
    void Info(std::string_view) override {}
    void Error(std::string_view) override {}
};

class FixedPaths : public platform::Paths {
  public:
    std::string PersistentDataPath() const override { return "/bench"; }
};

adapters::LocalAdSettings instantAds() {
    adapters::LocalAdSettings s;
    s.FillRate = 1.0;
    s.LoadTime = std::chrono::milliseconds(0);
    s.MinimumViewingTime = std::chrono::milliseconds(0);
    s.InitializeTime = std::chrono::milliseconds(0);
    return s;
}

// One app over the facilities above, with a player who has coins and an e-mail for the record file.
struct App {
    adapters::SystemClock clock;
    adapters::SystemRandom random{2026};
    ReachableNetwork network;
    QuietLog log;
    FixedPaths paths;
    testsupport::MemoryStorage storage;
    testsupport::MemoryDatabase database;
    testsupport::FakeBackendApp backend{database};
    adapters::LocalAdNetwork ads{clock, random, instantAds()};
    app::AppContext context;
    engine::Engine engine;

    explicit App(const char* scene) {
        context.player.account.email = "bench@example.com";
        context.player.wallet.balance = 1'000'000;
        database.Put("HashValue", std::string("bench-salt"));
        platform::Platform p;
        p.clock = &clock;
        p.random = &random;
        p.network = &network;
        p.log = &log;
        p.paths = &paths;
        p.storage = &storage;
        p.backend = &backend;
        p.ads = &ads;
        platform::Install(p);
        engine.SetContext(&context);
        RegisterAllScenes(engine);
        engine.LoadScene(scene);
        frame();
        frame();
    }
    ~App() {
        context.saves.WaitForPendingSaves(std::chrono::seconds(10));
        base::mainQueue().Clear();
    }

    void frame() {
        engine.RunFrame(1.0 / 30);
        ads.Tick();
    }
    void closePopup() { engine.Press("PopupOkButton"); }
};

void BM_IdleFrame(benchmark::State& state, const char* scene) {
    App app(scene);
    for (auto _ : state)
        app.frame();
    state.SetItemsProcessed(state.iterations());
}

// A whole spin per iteration: the tap, the ad (closed at once), 90 frames of spin-down with the credit,
// save and popup at the end, and the popup's OK.
void BM_WheelSpinFrames(benchmark::State& state) {
    App app("MainScene");
    auto wheel = app.engine.CurrentScene()->FindFirst<WheelScript>();
    int64_t frames = 0;
    for (auto _ : state) {
        app.engine.Tap("Wheel");
        app.frame();  // delivers the loaded notice if the ad was still loading
        if (!wheel->IsSpinning()) {
            app.ads.Close();
            app.frame();  // the closed notice starts the spin
        }
        while (wheel->IsSpinning()) {
            app.frame();
            ++frames;
        }
        app.closePopup();
    }
    state.SetItemsProcessed(frames);
    state.counters["frame_time"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A whole bet per iteration: 60 rolling frames and the settlement.
void BM_HighLowRollFrames(benchmark::State& state) {
    App app("HighLowScene");
    auto game = app.engine.CurrentScene()->FindFirst<HighLowHandler>();
    app.engine.Type("AmountInput", "30");
    int64_t frames = 0;
    for (auto _ : state) {
        app.engine.Press("HighButton");
        app.ads.Close();  // when the one-in-four ad came up
        app.frame();
        ++frames;
        while (game->IsRolling()) {
            app.frame();
            ++frames;
        }
        app.closePopup();
        app.context.player.wallet.balance = 1'000'000;
    }
    state.SetItemsProcessed(frames);
    state.counters["frame_time"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The store with a powerup counting down: the status line is formatted every frame.
void BM_PowerupCountdownFrame(benchmark::State& state) {
    App app("PowerupScene");
    app.engine.Press("BuyMultiplier20Button");
    app.engine.Press("PopupWithCancelOkButton");
    for (auto _ : state)
        app.frame();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_IdleFrame, MainScene, "MainScene");
BENCHMARK(BM_WheelSpinFrames);
BENCHMARK_CAPTURE(BM_IdleFrame, HighLowScene, "HighLowScene");
BENCHMARK(BM_HighLowRollFrames);
BENCHMARK_CAPTURE(BM_IdleFrame, PowerupScene, "PowerupScene");
BENCHMARK(BM_PowerupCountdownFrame);

}  // namespace

BENCHMARK_MAIN();
