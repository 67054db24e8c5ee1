// CPU of the desktop window on each game screen left alone: the screens run at their 30 frames per
// second under a private Xvfb with software OpenGL, and the program prints, per screen, the share of
// one core the process used and how many of the frames had to be drawn, once past the idle time after
// which decorations rest (a still screen draws none).
//
//   build/release/bench/desktop/bench_desktop_idle [seconds per screen, default 5]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/AppContext.h"
#include "app/Scenes.h"
#include "app/services/SaveService.h"
#include "base/Executors.h"
#include "frontends/desktop/DesktopFrontend.h"
#include "support/AppFakes.h"
#include "support/Xvfb.h"

using app::RegisterAllScenes;

namespace {

double processSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    testsupport::Xvfb display;
    if (!display.Available()) {
        std::fprintf(stderr, "no display: %s\n", display.Problem().c_str());
        return 1;
    }
    testsupport::AppFakes fakes;
    fakes.database.Put("HashValue", std::string("pepper"));
    fakes.Install(testsupport::AppFakes::kAllServices);
    app::AppContext context;
    context.player.account.email = "player@example.com";
    engine::Engine engine;
    engine.SetContext(&context);
    RegisterAllScenes(engine);
    frontends::DesktopFrontend window(engine, {}, {}, {450, 800, "idle", false});
    using Clock = std::chrono::steady_clock;
    const auto frame = std::chrono::microseconds(1'000'000 / 30);
    for (const char* scene : {"AuthenticationScene", "MainScene", "HighLowScene", "PowerupScene",
                              "ReferrerScene", "WithdrawScene"}) {
        engine.LoadScene(scene);
        // Left alone: past the time after which decorations rest (and the first frames, the fakes'
        // replies), then the measured stretch.
        const int settleFrames = static_cast<int>((frontends::DesktopOptions{}.idleSeconds + 1) * 30);
        for (int i = 0; i < settleFrames; ++i) {
            window.Step(1.0 / 30);
            std::this_thread::sleep_for(frame);
        }
        const long drawnBefore = window.FramesDrawn();
        const double cpuBefore = processSeconds();
        const auto start = Clock::now();
        long frames = 0;
        for (auto next = start; Clock::now() - start < std::chrono::duration<double>(seconds); ++frames) {
            window.Step(1.0 / 30);
            next += frame;
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-20s %5.1f%% of a core, %ld of %ld frames drawn\n", scene,
                    100 * (processSeconds() - cpuBefore) / wall, window.FramesDrawn() - drawnBefore, frames);
    }
    context.saves.WaitForPendingSaves(std::chrono::seconds(5));
    return 0;
}
