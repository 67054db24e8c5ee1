// The account sign-in plugin over the identity provider. Interactive sign-in opens an account picker
// that a frontend draws from View() and drives through the operations below: choose one of the
// accounts already added on this device, add one with its e-mail address and password, or create one
// with a display name. The sign-in ends completed with the account and its ID token, canceled when
// the player closes the picker, or faulted. Silent sign-in uses the account signed in before, without
// a picker; sign-out forgets which account that was. An account whose token says its address is not
// verified (a new one, until the link in the provider's mail is opened) does not sign in: the picker
// stays open, tells the player to open the mail, and offers to send it again.
//
// The device's accounts live in one file (DeviceAccounts) with each credential sealed under a key of
// the platform key store. Every member is safe to call from any thread; completions of the returned
// tasks arrive on worker threads. The identity client, storage and key store must outlive every
// operation the picker started.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/signin/IdentityClient.h"
#include "platform/AccountSignIn.h"
#include "platform/KeyStore.h"
#include "platform/Overlay.h"
#include "platform/Storage.h"

namespace adapters::signin {

enum class PickerPage { Closed, Accounts, AddAccount, CreateAccount };

struct PickerAccount {
    std::string Email;
    std::string DisplayName;
    bool Verified = true;  // false when the account's token says its address is not verified
};

// What the frontend draws.
struct PickerView {
    PickerPage Page = PickerPage::Closed;
    std::vector<PickerAccount> Accounts;  // added on this device, in the order added
    bool Busy = false;                    // an operation is under way; input is ignored until it ends
    std::string Error;                    // why the last operation failed; empty when none
    std::string AwaitingVerification;     // the account whose mail must be opened first; empty: none
    uint64_t Revision = 0;                // grows with every change, for frontends that redraw on change
};

class AccountPicker final : public platform::AccountSignIn, public platform::OverlaySource {
  public:
    // The key store key that seals the device's credentials.
    static constexpr const char* keyAlias = "account-sign-in";

    AccountPicker(IdentityClient& identity, platform::Storage& storage, platform::KeyStore& keyStore,
                  std::string accountsFile);
    ~AccountPicker() override;

    bool HasConfiguration() const override;
    void SetConfiguration(const platform::SignInConfiguration& configuration) override;
    base::Task<platform::SignInAccount> SignIn() override;
    base::Task<platform::SignInAccount> SignInSilently() override;
    void SignOut() override;

    // --- the picker. Each operation returns false when it was ignored (no picker open, busy, or an
    // address that is not on the list); a refused input shows its reason in View().Error.
    PickerView View() const;
    bool ShowPage(PickerPage page);  // Accounts, AddAccount or CreateAccount
    bool Choose(const std::string& email);
    bool AddAccount(const std::string& email, const std::string& password);
    bool CreateAccount(const std::string& displayName, const std::string& email, const std::string& password);
    // Sends the verification mail of the account awaiting verification again.
    bool ResendVerification();
    bool Close();

    // --- the picker as an overlay that any frontend draws. Fields "name", "email" and "password" hold
    // the form's typed values; actions "account-N" (the N-th account, from 1), "add", "create",
    // "submit" (the form of the page), "resend" (the verification mail), "back" and "close".
    std::optional<platform::OverlayView> CurrentOverlay() override;
    void SetField(const std::string& fieldId, const std::string& value) override;
    void Activate(const std::string& actionId) override;

    struct State;

  private:
    std::shared_ptr<State> _state;
};

}  // namespace adapters::signin
