// The cashout screen's controller: checks a request locally, asks for confirmation, clears the
// counters and asks the backend's cashout function to decide; a granted request is stored under
// "Withdraw". Whatever goes wrong on the way, the counters come back and the player is told.
#pragma once

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::cashout {

class WithdrawHandlerScript : public engine::Component {
  public:
    std::shared_ptr<engine::InputField> emailInputField;
    std::shared_ptr<engine::InputField> emailConfirmField;  // the same address again

    bool takesTaps() const override { return false; }

    // The cashout button. Main thread.
    void HandleWithdraw();
    // The confirmation's OK action. Main thread; returns when it first waits for the backend.
    void CompleteWithdraw();

  private:
    std::string _cashoutEmail;
};

}  // namespace app::cashout
