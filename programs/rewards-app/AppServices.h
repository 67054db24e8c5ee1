// Chooses and wires the real implementation of every platform facility, and the embedded backend
// when no backend address is configured.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppConfig.h"
#include "app/AppContext.h"
#include "platform/Overlay.h"

namespace rewardsapp {

class AppServices {
  public:
    // Installs the facilities (platform::Install) and the app's build settings.
    AppServices(const AppConfig& config, bool logToStderr);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    const std::string& BackendUrl() const;
    // Where the embedded backend writes its mail; empty when a separate server is used.
    std::filesystem::path OutboxDir() const;
    // What the services draw over the app: the house ad, the survey panel, the account picker.
    std::vector<platform::OverlaySource*> Overlays();
    // Once per frame, on the main thread.
    void Tick();
    void LogInfo(const std::string& line);
    // The app's one state, handed to the engine; it lives as long as these services.
    app::AppContext& Context();

  private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

// The app's end, before its screens and then its services go: lets the saves, calls, sign-in steps
// and cashout record writes already started finish (so the last progress reaches the disk; at most
// 5 s) and flushes the logs. Nothing the app started is under way after it, so the screens, the
// services and the process's own state then go in order.
void Finish(AppServices& services);

}  // namespace rewardsapp
