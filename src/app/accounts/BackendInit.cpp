#include "app/accounts/BackendInit.h"

#include <algorithm>
#include <string>

#include "app/AppContext.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/Executors.h"
#include "platform/Platform.h"

using app::shell::GameHandlerScript;
using app::shell::PopupHandlerScript;

namespace app::accounts {

namespace {

constexpr const char* kStartupError = "There's an error connecting to a server. Please try again later";

void logError(const std::string& line) {
    if (auto* log = platform::Get().log)
        log->Error(line);
}

void logInfo(const std::string& line) {
    if (auto* log = platform::Get().log)
        log->Info(line);
}

int64_t nowMs() {
    const platform::Clock* clock = platform::Get().clock;
    if (clock == nullptr)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now().time_since_epoch()).count();
}

}  // namespace

void BackendInit::OnCreate() {
    // A new screen starts a run of its own: its first failure is shown, whatever came before.
    app::shell::ShellState& shell = context<app::AppContext>().shell;
    if (!shell.checkRunning)
        startCheck(shell, true);
}

void BackendInit::OnFrame() {
    app::shell::ShellState& shell = context<app::AppContext>().shell;
    if (shell.checkFailures == 0 || shell.backendReady)
        return;
    if (nowMs() < shell.retryAtMs || shell.checkRunning)
        return;
    startCheck(shell, false);
}

void BackendInit::startCheck(app::shell::ShellState& shell, bool firstOfRun) {
    platform::BackendApp* backend = platform::Get().backend;
    if (backend == nullptr)
        return;
    shell.checkRunning = true;
    if (firstOfRun)
        shell.checkFailures = 0;
    // Counts a failure and schedules the next try; only a run's first failure reaches the player.
    auto failed = [&shell](const std::string& why, bool showPopup) {
        const int32_t failures = shell.checkFailures += 1;
        const auto delay = std::min<std::chrono::milliseconds>(
            kFirstRetryDelay * (1 << std::min(failures - 1, 4)), kLongestRetryDelay);
        shell.retryAtMs = nowMs() + delay.count();
        if (failures == 1) {
            logError(why);
            // The popup belongs to the screen: it shows on whichever screen is current.
            if (showPopup) {
                if (auto popup = GameHandlerScript::Popup())
                    popup->ShowPopup(kStartupError, PopupHandlerScript::PopupType::Error, 30);
            }
        }
        shell.checkRunning = false;
    };
    // The outcome is the main thread's to apply: the context settles no check still under way, so
    // `shell` is there when it comes.
    (void)backend->CheckDependencies().ContinueWith(
        [&shell, backend, failed](const base::Task<platform::DependencyStatus>& check) {
            std::string failure;
            bool showPopup = false;
            if (!check.IsCompleted()) {
                // No status came back: the player sees nothing, the handles stay unset.
                failure = "Backend start-up check did not complete: " +
                          (check.IsCanceled() ? std::string("canceled") : check.Error());
            } else if (const platform::DependencyStatus status = check.Result();
                       status != platform::DependencyStatus::Available) {
                failure = "Could not resolve all backend dependencies: " +
                          std::string(platform::DependencyStatusName(status));
                showPopup = true;
            }
            base::mainQueue().Post([&shell, backend, failed, failure, showPopup] {
                if (!failure.empty()) {
                    failed(failure, showPopup);
                    return;
                }
                if (shell.checkFailures > 0) {
                    logInfo("The backend is reachable again after " + std::to_string(shell.checkFailures) +
                            " failed checks");
                    // The start-up error may still be showing, and it would hold up what waits for a
                    // closed popup: it closes in the same step that publishes the backend.
                    if (auto popup = GameHandlerScript::Popup())
                        popup->CloseMessagePopupShowing(kStartupError);
                }
                shell.backendApp = backend;
                shell.auth = &backend->DefaultAuth();
                shell.functions = &backend->DefaultFunctions();
                shell.backendReady = true;
                shell.checkFailures = 0;
                shell.checkRunning = false;
            });
        });
}

}  // namespace app::accounts
