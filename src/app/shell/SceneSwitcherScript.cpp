/*
 * Opens screens by their registered names. Each operation, GoToScene in the header included, goes
 * through load, so a name the engine refuses is dealt with in one place.
 */
#include "app/shell/SceneSwitcherScript.h"

#include <fmt/core.h>

#include <stdexcept>

#include "engine/Engine.h"
#include "platform/Platform.h"

namespace app::shell {

void SceneSwitcherScript::GoToMainScene() {
    load("MainScene");
}
void SceneSwitcherScript::GoToWithdrawScene() {
    load("WithdrawScene");
}
void SceneSwitcherScript::GoToReferralScene() {
    load("ReferrerScene");
}
void SceneSwitcherScript::GoToPoweruplScene() {
    load("PowerupScene");
}
void SceneSwitcherScript::GoToLoginScene() {
    load("LoginScene");
}
void SceneSwitcherScript::GoToSignInScene() {
    load("AuthenticationScene");
}
void SceneSwitcherScript::GoToHighLowScene() {
    load("HighLowScene");
}

void SceneSwitcherScript::load(const std::string& sceneName) {
    // Caught here because the callers are button reactions that do not handle exceptions
    // themselves. The message names the screen asked for; without a log nothing is recorded.
    try {
        engine().LoadScene(sceneName);
    } catch (const std::exception& e) {
        // A build without that screen: the button does nothing rather than end the app.
        if (platform::Log* log = platform::Get().log)
            log->Error(fmt::format("cannot open screen \"{}\": {}", sceneName, e.what()));
    }
}

}  // namespace app::shell
