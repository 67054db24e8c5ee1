// rewards-app: the rewards app a player runs. Chooses the desktop window when a display is available
// and the text console otherwise, and starts its own backend in-process unless told where one runs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "AppConfig.h"
#include "AppServices.h"
#include "InstanceLock.h"
#include "app/Scenes.h"
#include "engine/Engine.h"
#include "frontends/console/ConsoleFrontend.h"
#ifdef REWARDS_HAVE_DESKTOP
#include "frontends/desktop/DesktopFrontend.h"
#endif

using app::RegisterAllScenes;

// Start-up goes from configuration to lock to services to engine, and each stage relies on the one
// before. The exit status is 2 for a bad configuration or a missing desktop build, 3 for a data
// directory in use and 1 for other start failures; otherwise it is the front end's own result.
int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    rewardsapp::AppConfig config;
    try {
        // False means there is nothing to run: the process ends with 0 before it touches the data
        // directory.
        if (!rewardsapp::LoadAppConfig(argc, argv, config))
            return 0;
    } catch (const std::exception& e) {
        std::cerr << "rewards-app: " << e.what() << "\n";
        return 2;
    }

    // Declared before the services so that it is destroyed after them: the directory stays locked
    // until their last write is done.
    std::unique_ptr<rewardsapp::InstanceLock> lock;
    try {
        lock = std::make_unique<rewardsapp::InstanceLock>(config.dataDir);
    } catch (const rewardsapp::DataDirInUse& e) {
        std::cerr << "rewards-app: " << e.what() << "\n";
        return 3;
    } catch (const std::exception& e) {
        std::cerr << "rewards-app: cannot start: " << e.what() << "\n";
        return 1;
    }

    bool desktop = false;
#ifdef REWARDS_HAVE_DESKTOP
    desktop = config.frontend == rewardsapp::FrontendChoice::Desktop ||
              (config.frontend == rewardsapp::FrontendChoice::Auto &&
               frontends::DesktopFrontend::DisplayAvailable());
#else
    if (config.frontend == rewardsapp::FrontendChoice::Desktop) {
        std::cerr << "rewards-app: this build has no desktop window; use --console\n";
        return 2;
    }
#endif

    std::unique_ptr<rewardsapp::AppServices> services;
    try {
        // The flag doubles as logToStderr: with a window the terminal is free for log lines, while
        // in console mode it belongs to the app's text.
        services = std::make_unique<rewardsapp::AppServices>(config, desktop);
    } catch (const std::exception& e) {
        std::cerr << "rewards-app: cannot start: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "rewards-app: data in " << config.dataDir.string() << ", logs in " << config.logDir.string()
              << "\n"
              << "rewards-app: backend at " << services->BackendUrl() << "\n";
    if (!services->OutboxDir().empty()) {
        std::cerr << "rewards-app: verification mails land in " << services->OutboxDir().string()
                  << " (open the link in a mail to verify the address)\n";
    }

    // Declared after the services, so it is destroyed before the context it points to.
    engine::Engine engine;
    engine.SetContext(&services->Context());
    RegisterAllScenes(engine);
    engine.LoadScene("AuthenticationScene");
    // The hook runs before each frame: at the second one, the first frame has been drawn.
    int framesBegun = 0;
    auto tick = [&services, &framesBegun, started](double) {
        // Counts up to the second call only to log the start-up time once; the services are ticked
        // on every call.
        if (++framesBegun == 2) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            services->LogInfo("first frame drawn " + std::to_string(ms.count()) + " ms after start");
        }
        services->Tick();
    };

    // A negative value means that no front end has produced a result yet. If the window throws,
    // the code stays at -1 and the console takes over with the same engine and services.
    int code = -1;
#ifdef REWARDS_HAVE_DESKTOP
    if (desktop) {
        try {
            frontends::DesktopOptions options;
            options.sound = true;
            frontends::DesktopFrontend window(engine, services->Overlays(), tick, options);
            code = window.Run();
        } catch (const std::exception& e) {
            std::cerr << "rewards-app: no window (" << e.what() << "); falling back to the console\n";
        }
    }
#endif
    if (code < 0) {
        frontends::ConsoleFrontend console(engine, services->Overlays(), tick);
        std::cout << frontends::ConsoleFrontend::Help();
        code = console.Run(std::cin, std::cout);
    }
    // Both front ends are out of scope by now, while the services that Finish settles are still
    // alive.
    rewardsapp::Finish(*services);
    return code;
}
