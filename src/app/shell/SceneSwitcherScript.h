// Navigation between the seven screens; each operation loads one screen by name, replacing the current
// one at the end of the frame.
#pragma once

#include <string>

#include "engine/Component.h"

namespace app::shell {

class SceneSwitcherScript : public engine::Component {
  public:
    void GoToMainScene();
    void GoToWithdrawScene();
    void GoToReferralScene();
    void GoToPoweruplScene();
    void GoToLoginScene();
    void GoToSignInScene();
    void GoToHighLowScene();
    // Any registered screen by name (the player's records screens).
    void GoToScene(const std::string& sceneName) { load(sceneName); }

    bool takesTaps() const override { return false; }

  private:
    void load(const std::string& sceneName);
};

}  // namespace app::shell
