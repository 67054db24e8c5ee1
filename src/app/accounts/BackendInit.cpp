#include "app/accounts/BackendInit.h"

#include <string>

#include "app/shell/GameHandlerScript.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace Assets::Scripts {

namespace {

void logError(const std::string& line) {
    if (auto* log = platform::Get().log)
        log->Error(line);
}

}  // namespace

void BackendInit::OnCreate() {
    platform::BackendApp* backend = platform::Get().backend;
    if (backend == nullptr)
        return;
    (void)backend->CheckDependencies().ContinueWith(
        [backend](const base::Task<platform::DependencyStatus>& check) {
            if (!check.IsCompleted()) {
                // No status came back: the player sees nothing, the handles stay unset.
                logError("Backend start-up check did not complete: " +
                         (check.IsCanceled() ? std::string("canceled") : check.Error()));
                return;
            }
            const platform::DependencyStatus status = check.Result();
            if (status == platform::DependencyStatus::Available) {
                GameHandlerScript::App = backend;
                GameHandlerScript::Auth = &backend->DefaultAuth();
                GameHandlerScript::Functions = &backend->DefaultFunctions();
                // Last, with release: whoever sees the flag finds the three handles filled.
                GameHandlerScript::IsBackendInitialized.set(true, std::memory_order_release);
                return;
            }
            logError("Could not resolve all backend dependencies: " +
                     std::string(platform::DependencyStatusName(status)));
            // The popup belongs to the screen: the main thread shows it on whichever screen is current.
            base::mainQueue().Post([] {
                if (auto popup = GameHandlerScript::Popup()) {
                    popup->ShowPopup("There's an error connecting to a server. Please try again later",
                                     PopupHandlerScript::PopupType::Error, 30);
                }
            });
        });
}

}  // namespace Assets::Scripts
