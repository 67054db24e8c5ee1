#include "app/accounts/BackendInit.h"

#include <algorithm>
#include <string>

#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace Assets::Scripts {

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
    if (!_checkRunning.exchange(true))
        startCheck(true);
}

void BackendInit::OnFrame() {
    if (_failures.get() == 0 || GameHandlerScript::IsBackendInitialized.get(std::memory_order_acquire))
        return;
    if (nowMs() < _retryAtMs.get() || _checkRunning.exchange(true))
        return;
    startCheck(false);
}

void BackendInit::ResetForTests() {
    _checkRunning = false;
    _failures = 0;
    _retryAtMs = 0;
}

void BackendInit::startCheck(bool firstOfRun) {
    platform::BackendApp* backend = platform::Get().backend;
    if (backend == nullptr) {
        _checkRunning = false;
        return;
    }
    if (firstOfRun)
        _failures = 0;
    // Counts a failure and schedules the next try; only a run's first failure reaches the player.
    auto failed = [](const std::string& why, bool showPopup) {
        const int32_t failures = _failures += 1;
        const auto delay = std::min<std::chrono::milliseconds>(
            kFirstRetryDelay * (1 << std::min(failures - 1, 4)), kLongestRetryDelay);
        _retryAtMs = nowMs() + delay.count();
        if (failures == 1) {
            logError(why);
            if (showPopup) {
                // The popup belongs to the screen: the main thread shows it on whichever screen is current.
                base::mainQueue().Post([] {
                    if (auto popup = GameHandlerScript::Popup())
                        popup->ShowPopup(kStartupError, PopupHandlerScript::PopupType::Error, 30);
                });
            }
        }
        _checkRunning = false;
    };
    (void)backend->CheckDependencies().ContinueWith(
        [backend, failed](const base::Task<platform::DependencyStatus>& check) {
            if (!check.IsCompleted()) {
                // No status came back: the player sees nothing, the handles stay unset.
                failed("Backend start-up check did not complete: " +
                           (check.IsCanceled() ? std::string("canceled") : check.Error()),
                       false);
                return;
            }
            const platform::DependencyStatus status = check.Result();
            if (status != platform::DependencyStatus::Available) {
                failed("Could not resolve all backend dependencies: " +
                           std::string(platform::DependencyStatusName(status)),
                       true);
                return;
            }
            auto publish = [backend] {
                GameHandlerScript::App = backend;
                GameHandlerScript::Auth = &backend->DefaultAuth();
                GameHandlerScript::Functions = &backend->DefaultFunctions();
                // Last, with release: whoever sees the flag finds the three handles filled.
                GameHandlerScript::IsBackendInitialized.set(true, std::memory_order_release);
            };
            const int32_t failures = _failures.get();
            if (failures == 0) {
                publish();
                _checkRunning = false;
                return;
            }
            logInfo("The backend is reachable again after " + std::to_string(failures) + " failed checks");
            // After failures the start-up error may still be showing, and it would hold up what waits for
            // a closed popup. On the main thread, between frames, it is closed and the backend published
            // together, so the frame that first sees the flag also sees no popup.
            base::mainQueue().Post([publish] {
                if (auto popup = GameHandlerScript::Popup())
                    popup->CloseMessagePopupShowing(kStartupError);
                publish();
                _failures = 0;
                _checkRunning = false;
            });
        });
}

}  // namespace Assets::Scripts
