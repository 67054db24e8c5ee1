// The account place of the top bar: a small panel with the signed-in address and sign-out. Sign-out
// ends the session at the backend (and signs the account sign-in plugin out), forgets the remembered
// sign-in on this device, so the next start asks again, and goes back to the sign-up screen.
#pragma once

#include <atomic>
#include <memory>

#include "engine/Component.h"
#include "engine/Widgets.h"

class AccountMenuScript : public engine::Component, public std::enable_shared_from_this<AccountMenuScript> {
  public:
    // From the layout.
    std::shared_ptr<engine::Panel> Panel;
    std::shared_ptr<engine::Text> emailText;

    void OnFrame() override;
    bool takesTaps() const override { return false; }

    void Open();
    void Close();
    // Bound to the panel's sign-out button. Main thread.
    void SignOut();

  private:
    struct Pending {
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Pending> _signingOut;
};
