// The account place of the top bar: a small panel with the signed-in address and sign-out. Sign-out
// ends the session at the backend (and signs the account sign-in plugin out), forgets the remembered
// sign-in on this device, so the next start asks again, and goes back to the sign-up screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/Component.h"
#include "engine/Widgets.h"

namespace app::shell {

class AccountMenuScript : public engine::Component, public std::enable_shared_from_this<AccountMenuScript> {
  public:
    // From the layout.
    std::shared_ptr<engine::Panel> Panel;
    std::shared_ptr<engine::Text> emailText;
    std::shared_ptr<engine::Button> soundButton;  // shows and switches the sound setting

    void OnFrame() override;
    bool takesTaps() const override { return false; }

    void Open();
    void Close();
    // Turns the app's sounds off or on again; remembered on this device.
    void ToggleSound();
    // Bound to the panel's sign-out button. Main thread.
    void SignOut();
    // The server's export of the player's data, written as one JSON file into the app's data
    // directory. Main thread.
    void ExportData();
    // Warns with the unspent balance and the retention of paid cashouts, and on confirmation deletes
    // the account at the server, then forgets it here as sign-out does. Main thread.
    void DeleteAccount();

  private:
    void showSound();
    void confirmDeletion(std::int64_t balance, std::int64_t retentionDays, std::int64_t openPayouts);
    void deleteConfirmed();

    struct Pending {
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Pending> _signingOut;
    bool _deleted = false;  // the sign-out that follows a deletion
};

}  // namespace app::shell
