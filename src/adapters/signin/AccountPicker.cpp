/*
 * Runs the account sign-in as a small state machine that an overlay draws and drives. SignIn opens
 * a page and returns a task; the user's actions then check the state under the mutex, mark the
 * view busy and ask the identity provider without the mutex. Replies come back through
 * continuations, which either show a message and leave the sign-in open or finish the task.
 * Closing raises the attempt number, so replies to an earlier picker are dropped. The silent
 * sign-in uses the same stored accounts but leaves the picker alone.
 */
#include "adapters/signin/AccountPicker.h"

#include <openssl/evp.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "adapters/signin/CredentialCipher.h"
#include "adapters/signin/DeviceAccounts.h"

namespace adapters::signin {

namespace {

constexpr const char* unreachableMessage = "The sign-in service cannot be reached. Please try again.";

std::string openTheMailMessage(const std::string& email) {
    return "Open the link in the mail sent to " + email +
           " to verify the address, then choose the account again.";
}

// The address and name an ID token states. Only for showing them: the backend verifies the token.
PickerAccount claimsOf(const std::string& idToken) {
    PickerAccount out;
    // The claims are the middle one of three parts separated by dots. In "aa.bbbb.cc" the dots are
    // at 2 and 7, so four characters from 3 are taken. Without a second dot the defaults are
    // returned.
    const auto first = idToken.find('.');
    const auto second = first == std::string::npos ? first : idToken.find('.', first + 1);
    if (second == std::string::npos)
        return out;
    std::string part = idToken.substr(first + 1, second - first - 1);
    // Tokens use the URL variant of Base64, while EVP_DecodeBlock reads the standard alphabet.
    for (char& c : part) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // The padding that tokens omit is restored, because the decoder takes only whole groups of
    // four: 6 characters become 8.
    while (part.size() % 4 != 0)
        part.push_back('=');
    std::string bytes(3 * (part.size() / 4), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
    if (n < 0)
        return out;
    bytes.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock counts padding as decoded zero bytes. They must go, since the JSON parser
    // would reject them after the closing brace.
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so ends in the defaults.
    const auto claims = nlohmann::json::parse(bytes, nullptr, false);
    if (!claims.is_object())
        return out;
    if (auto e = claims.find("email"); e != claims.end() && e->is_string())
        out.Email = e->get<std::string>();
    if (auto name = claims.find("name"); name != claims.end() && name->is_string())
        out.DisplayName = name->get<std::string>();
    // Only an explicit "false" counts: a token without the claim is for the backend to judge.
    if (auto v = claims.find("email_verified"); v != claims.end() && v->is_boolean())
        out.Verified = v->get<bool>();
    return out;
}

}  // namespace

// Shared between the picker and the continuations of running requests, so a late reply still finds
// it after the picker is destroyed. The identity client, storage and key store are held by
// reference and must outlive those requests too.
struct AccountPicker::State : std::enable_shared_from_this<AccountPicker::State> {
    State(IdentityClient& identity, platform::Storage& storage, platform::KeyStore& keyStore,
          std::string file)
        : identity(identity), storage(storage), keyStore(keyStore), file(std::move(file)) {}

    IdentityClient& identity;
    platform::Storage& storage;
    platform::KeyStore& keyStore;
    const std::string file;

    mutable std::mutex mutex;
    std::optional<platform::SignInConfiguration> configuration;
    std::optional<DeviceAccounts> accounts;  // read on first use
    PickerView view;
    std::string formName, formEmail, formPassword;                     // typed into the overlay's fields
    std::optional<base::Completion<platform::SignInAccount>> pending;  // the open interactive sign-in
    // Only Close raises it. Operations within one opened picker share a number, and view.Busy
    // keeps them from overlapping.
    uint64_t attempt = 0;  // numbers picker operations, so a reply after Close is dropped

    // --- all with the mutex held ---

    DeviceAccounts& loadedAccounts() {
        // A missing file means no accounts yet. When reading or parsing throws, accounts stays
        // unset and the next use tries again.
        if (!accounts) {
            accounts = storage.Exists(file) ? DeviceAccounts::Parse(storage.ReadAll(file)) : DeviceAccounts{};
        }
        return *accounts;
    }

    // Needs accounts to be loaded already, and throws when the storage cannot be written.
    void save() { storage.ReplaceAtomically(file, accounts->Serialize()); }

    // The key is fetched for each use. The key store may throw here, so callers keep this inside a
    // try block.
    CredentialCipher cipher() { return CredentialCipher(keyStore.GetOrCreateKey(keyAlias)); }

    // Copies the account list without the sealed credentials into the view and raises Revision, by
    // which a reader can tell that something changed.
    void changed() {
        view.Accounts.clear();
        if (accounts) {
            for (const auto& a : accounts->Accounts)
                view.Accounts.push_back({a.Email, a.DisplayName});
        }
        ++view.Revision;
    }

    // The gate for user actions: a sign-in must be open and no request under way, so a double
    // click cannot start two requests.
    bool acceptsInput() const { return pending.has_value() && !view.Busy && view.Page != PickerPage::Closed; }

    void startBusy() {
        view.Busy = true;
        view.Error.clear();
        changed();
    }

    // Leaves Busy as it is; a reply handler has to reset it first, or the picker would accept no
    // further input.
    void refuse(std::string reason) {
        view.Error = std::move(reason);
        changed();
    }

    // The account as the app gets it, shaped by the installed configuration.
    platform::SignInAccount accountFor(const std::string& idToken, const std::string& email,
                                       const std::string& displayName) const {
        // What the token states wins over what was typed or stored; the latter fills in only for
        // claims that are missing.
        const PickerAccount claims = claimsOf(idToken);
        platform::SignInAccount out{claims.Email.empty() ? email : claims.Email,
                                    claims.DisplayName.empty() ? displayName : claims.DisplayName, idToken};
        // Without a configuration nothing is removed. With one, the fields the app did not request
        // are blanked.
        if (configuration && !configuration->RequestIdToken)
            out.IdToken.clear();
        if (configuration && !configuration->RequestEmail)
            out.Email.clear();
        return out;
    }

    // --- without the mutex ---

    // Starts obtaining the token for a picker operation; `sealed` is the credential to keep for the
    // account once the provider accepted it.
    void requestToken(uint64_t id, std::string email, std::string displayName, std::string password,
                      std::string sealed) {
        // The mutex must be free here: tokenArrived locks it, and a continuation that ran at once
        // on this thread would deadlock.
        auto self = shared_from_this();
        (void)identity.IssueIdToken(email, password)
            .ContinueWith([self, id, email, displayName, sealed](const base::Task<std::string>& t) {
                self->tokenArrived(id, t, email, displayName, sealed);
            });
    }

    void tokenArrived(uint64_t id, const base::Task<std::string>& token, const std::string& email,
                      const std::string& displayName, const std::string& sealed) {
        // Filled under the lock but completed after it, so code waiting for the result can call
        // the picker again.
        std::optional<base::Completion<platform::SignInAccount>> done;
        platform::SignInAccount account;
        {
            std::lock_guard lock(mutex);
            // The number matters even when a sign-in is pending: a request begun at attempt 0,
            // then Close and a new SignIn, returns while the attempt is 1 and must not finish the
            // new one.
            if (id != attempt || !pending)
                return;  // the picker was closed meanwhile
            view.Busy = false;
            if (token.IsCanceled()) {
                refuse(unreachableMessage);
                return;
            }
            // After a refusal the page, the typed fields and the pending task stay, so the user
            // can correct the input and submit again.
            if (token.IsFaulted()) {
                refuse(token.Error());
                return;
            }
            account = accountFor(token.Result(), email, displayName);
            // Stored under the address that was used for sealing, not the one in the token,
            // because that stored address is later passed to Open along with the credential.
            DeviceAccount stored{email, account.DisplayName.empty() ? displayName : account.DisplayName,
                                 sealed};
            accounts->Upsert(stored);
            if (!claimsOf(token.Result()).Verified) {
                // Kept on the device, so that choosing it once the mail is opened needs no password.
                try {
                    save();
                } catch (const std::exception&) {
                }
                // The sign-in stays pending here. The user opens the mail and chooses the account
                // from this page, which asks for a new token.
                view.Page = PickerPage::Accounts;
                view.AwaitingVerification = email;
                formPassword.clear();
                refuse(openTheMailMessage(email));
                return;
            }
            view.AwaitingVerification.clear();
            // Set only after a verified token, so the silent sign-in starts from an account that
            // has passed this point once.
            accounts->SignedIn = email;
            try {
                save();
            } catch (const std::exception&) {
                // The sign-in itself succeeded; only the next silent sign-in will not find the account.
            }
            view.Page = PickerPage::Closed;
            view.Error.clear();
            formPassword.clear();
            // The swap empties pending, which allows a new SignIn even before the result below is
            // delivered.
            done.swap(pending);
            changed();
        }
        done->SetResult(std::move(account));
    }
};

AccountPicker::AccountPicker(IdentityClient& identity, platform::Storage& storage,
                             platform::KeyStore& keyStore, std::string accountsFile)
    : _state(std::make_shared<State>(identity, storage, keyStore, std::move(accountsFile))) {}

// A task still waiting ends canceled, and replies on their way find a raised attempt number and do
// nothing.
AccountPicker::~AccountPicker() {
    Close();
}

bool AccountPicker::HasConfiguration() const {
    std::lock_guard lock(_state->mutex);
    return _state->configuration.has_value();
}

void AccountPicker::SetConfiguration(const platform::SignInConfiguration& configuration) {
    std::lock_guard lock(_state->mutex);
    // The first configuration stays; later calls have no effect.
    if (!_state->configuration)
        _state->configuration = configuration;
}

base::Task<platform::SignInAccount> AccountPicker::SignIn() {
    using Result = base::Task<platform::SignInAccount>;
    std::lock_guard lock(_state->mutex);
    if (!_state->configuration)
        return Result::FromError("the account sign-in is not configured");
    if (_state->pending)
        return Result::FromError("an account sign-in is already under way");
    // Loading here is what lets the picker's later steps use accounts without checking it: they
    // run only while a sign-in is pending.
    try {
        _state->loadedAccounts();
    } catch (const std::exception& e) {
        return Result::FromError(std::string("the accounts of this device cannot be read: ") + e.what());
    }
    _state->pending.emplace();
    _state->formName.clear();
    _state->formEmail.clear();
    _state->formPassword.clear();
    // With no stored account there is nothing to choose from, so the picker opens at the form for
    // adding one.
    _state->view.Page = _state->accounts->Accounts.empty() ? PickerPage::AddAccount : PickerPage::Accounts;
    _state->view.Busy = false;
    _state->view.Error.clear();
    _state->changed();
    return _state->pending->GetTask();
}

base::Task<platform::SignInAccount> AccountPicker::SignInSilently() {
    using Result = base::Task<platform::SignInAccount>;
    std::string email, displayName, password;
    {
        // The lock covers only the lookup and the decryption. The values are copied out so that
        // the provider is asked without it.
        std::lock_guard lock(_state->mutex);
        if (!_state->configuration)
            return Result::FromError("the account sign-in is not configured");
        try {
            DeviceAccounts& accounts = _state->loadedAccounts();
            // A SignedIn address that is no longer in the list ends like an empty one: nobody is
            // signed in.
            const DeviceAccount* account =
                accounts.SignedIn.empty() ? nullptr : accounts.Find(accounts.SignedIn);
            if (account == nullptr)
                return Result::FromError("no account is signed in on this device");
            auto opened = _state->cipher().Open(account->SealedCredential, account->Email);
            if (!opened)
                return Result::FromError("the credential of the signed-in account cannot be opened");
            email = account->Email;
            displayName = account->DisplayName;
            password = std::move(*opened);
        } catch (const std::exception& e) {
            return Result::FromError(std::string("the accounts of this device cannot be read: ") + e.what());
        }
    }
    // The continuation holds the state itself, as it may run after the picker is gone.
    auto self = _state;
    return _state->identity.IssueIdToken(email, password)
        .ContinueWith([self, email, displayName](const base::Task<std::string>& t) {
            // Nobody closed a picker here, so an unreachable provider is an error, not a cancel.
            if (t.IsCanceled())
                throw std::runtime_error(unreachableMessage);
            if (t.IsFaulted())
                throw std::runtime_error(t.Error());
            if (!claimsOf(t.Result()).Verified)
                throw std::runtime_error(openTheMailMessage(email));
            // accountFor reads the configuration, which the mutex guards.
            std::lock_guard lock(self->mutex);
            return self->accountFor(t.Result(), email, displayName);
        });
}

void AccountPicker::SignOut() {
    std::lock_guard lock(_state->mutex);
    try {
        DeviceAccounts& accounts = _state->loadedAccounts();
        if (accounts.SignedIn.empty())
            return;
        // Only the mark is removed. The account and its sealed credential stay, so it can be
        // chosen again without a password.
        accounts.SignedIn.clear();
        _state->save();
    } catch (const std::exception&) {
        // An unreadable file names no signed-in account either; an unwritable one keeps the in-memory
        // sign-out for this run.
    }
}

PickerView AccountPicker::View() const {
    std::lock_guard lock(_state->mutex);
    return _state->view;
}

bool AccountPicker::ShowPage(PickerPage page) {
    std::lock_guard lock(_state->mutex);
    // Closed is refused as a page because only Close also ends the pending task; setting the page
    // alone would leave the caller waiting.
    if (page == PickerPage::Closed || !_state->acceptsInput())
        return false;
    _state->view.Page = page;
    _state->view.Error.clear();
    _state->changed();
    return true;
}

// The result says whether the action applied to the current page, not whether it succeeded: true
// also covers a refusal shown in the view.
bool AccountPicker::Choose(const std::string& email) {
    DeviceAccount chosen;
    std::optional<std::string> password;
    uint64_t id = 0;
    {
        std::lock_guard lock(_state->mutex);
        if (!_state->acceptsInput() || _state->view.Page != PickerPage::Accounts)
            return false;
        const DeviceAccount* account = _state->accounts->Find(email);
        if (account == nullptr)
            return false;
        // Copied because the pointer refers into the list, which may change once the mutex is
        // released.
        chosen = *account;
        try {
            password = _state->cipher().Open(chosen.SealedCredential, chosen.Email);
        } catch (const std::exception& e) {
            _state->refuse(std::string("The key store of this device cannot be used: ") + e.what());
            return true;
        }
        // No value means that the stored credential does not open with the present key; only
        // typing the password again replaces it.
        if (!password) {
            _state->refuse("This account needs its password again: add it once more.");
            return true;
        }
        // Busy is set and the number read under one lock, so no other action or Close can come
        // between them.
        _state->startBusy();
        id = _state->attempt;
    }
    // The credential already stored is passed on, so a successful sign-in saves it again
    // unchanged.
    _state->requestToken(id, chosen.Email, chosen.DisplayName, *password, chosen.SealedCredential);
    return true;
}

bool AccountPicker::AddAccount(const std::string& email, const std::string& password) {
    std::unique_lock lock(_state->mutex);
    if (!_state->acceptsInput() || _state->view.Page != PickerPage::AddAccount)
        return false;
    if (email.empty() || password.empty()) {
        _state->refuse("Please enter the e-mail address and the password.");
        return true;
    }
    // Sealed before the provider is asked, so an unusable key store shows at once. It reaches the
    // list only when a token arrives.
    std::string sealed;
    try {
        sealed = _state->cipher().Seal(password, email);
    } catch (const std::exception& e) {
        _state->refuse(std::string("The key store of this device cannot be used: ") + e.what());
        return true;
    }
    // When a known account is added again, its stored name serves as the fallback for a token
    // without one.
    const DeviceAccount* known = _state->accounts->Find(email);
    const std::string knownName = known ? known->DisplayName : std::string();
    _state->startBusy();
    const uint64_t id = _state->attempt;
    // Released by hand, as requestToken must run without the mutex.
    lock.unlock();
    _state->requestToken(id, email, knownName, password, sealed);
    return true;
}

bool AccountPicker::CreateAccount(const std::string& displayName, const std::string& email,
                                  const std::string& password) {
    std::unique_lock lock(_state->mutex);
    if (!_state->acceptsInput() || _state->view.Page != PickerPage::CreateAccount)
        return false;
    if (displayName.empty() || email.empty() || password.empty()) {
        _state->refuse("Please enter a display name, the e-mail address and a password.");
        return true;
    }
    // As when adding an account, the credential is sealed first, so a key store failure stops this
    // before an account is created at the provider.
    std::string sealed;
    try {
        sealed = _state->cipher().Seal(password, email);
    } catch (const std::exception& e) {
        _state->refuse(std::string("The key store of this device cannot be used: ") + e.what());
        return true;
    }
    _state->startBusy();
    const uint64_t id = _state->attempt;
    lock.unlock();
    // Two requests run under one number: the account is created, then a token is fetched for it.
    // The view stays busy in between.
    auto self = _state;
    (void)_state->identity.CreateAccount(email, displayName, password)
        .ContinueWith(
            [self, id, displayName, email, password, sealed](const base::Task<std::string>& created) {
                // The number is not checked on this path. If the picker was closed, the token is
                // still requested and tokenArrived drops it.
                if (created.IsCompleted()) {
                    self->requestToken(id, email, displayName, password, sealed);
                    return;
                }
                std::lock_guard lock(self->mutex);
                if (id != self->attempt || !self->pending)
                    return;
                // Reset before refuse, so the form takes input again along with the message.
                self->view.Busy = false;
                self->refuse(created.IsCanceled() ? std::string(unreachableMessage) : created.Error());
            });
    return true;
}

bool AccountPicker::ResendVerification() {
    std::string email;
    std::optional<std::string> password;
    uint64_t id = 0;
    {
        std::lock_guard lock(_state->mutex);
        // An address is awaited only after a token came back unverified, and closing the picker
        // clears it.
        if (!_state->acceptsInput() || _state->view.AwaitingVerification.empty())
            return false;
        const DeviceAccount* account = _state->accounts->Find(_state->view.AwaitingVerification);
        if (account == nullptr)
            return false;
        // The address is copied out because the account pointer is not valid beyond the lock.
        email = account->Email;
        try {
            password = _state->cipher().Open(account->SealedCredential, account->Email);
        } catch (const std::exception& e) {
            _state->refuse(std::string("The key store of this device cannot be used: ") + e.what());
            return true;
        }
        if (!password) {
            _state->refuse("This account needs its password again: add it once more.");
            return true;
        }
        _state->startBusy();
        id = _state->attempt;
    }
    auto self = _state;
    (void)_state->identity.SendVerificationEmail(email, *password)
        .ContinueWith([self, id, email](const base::Task<void>& sent) {
            std::lock_guard lock(self->mutex);
            if (id != self->attempt || !self->pending)
                return;
            // Success is reported through refuse as well, since its text is the message line of
            // the view. The page stays, and the account can be chosen after the mail is opened.
            self->view.Busy = false;
            if (sent.IsCanceled())
                self->refuse(unreachableMessage);
            else if (sent.IsFaulted())
                self->refuse(sent.Error());
            else
                self->refuse("A new mail is on its way to " + email + ". " + openTheMailMessage(email));
        });
    return true;
}

bool AccountPicker::Close() {
    std::optional<base::Completion<platform::SignInAccount>> done;
    {
        std::lock_guard lock(_state->mutex);
        // Returns false when no sign-in is open, which makes repeated calls and the one from the
        // destructor harmless.
        if (!_state->pending)
            return false;
        // Raised before the mutex is released, so a reply waiting for the lock already sees its
        // number as outdated.
        ++_state->attempt;
        _state->view.Page = PickerPage::Closed;
        _state->view.Busy = false;
        _state->view.Error.clear();
        _state->view.AwaitingVerification.clear();
        _state->formPassword.clear();
        done.swap(_state->pending);
        _state->changed();
    }
    // Completed without the mutex, so a continuation may start the next sign-in right away.
    done->SetCanceled();
    return true;
}

}  // namespace adapters::signin

namespace adapters::signin {

std::optional<platform::OverlayView> AccountPicker::CurrentOverlay() {
    // View() locks the mutex itself, so it has to be called before the lock below; the mutex is
    // not recursive.
    const PickerView view = View();
    std::string name, email, password;
    {
        std::lock_guard lock(_state->mutex);
        name = _state->formName;
        email = _state->formEmail;
        password = _state->formPassword;
    }
    if (view.Page == PickerPage::Closed)
        return std::nullopt;
    platform::OverlayView out;
    const bool enabled = !view.Busy;
    // The role follows from the id, and the same ids are what Activate understands; a new id has
    // to be added there too.
    auto action = [&](std::string id, std::string label) {
        using Role = platform::OverlayAction::Role;
        const Role role = id == "submit"  ? Role::Primary
                          : id == "back"  ? Role::Back
                          : id == "close" ? Role::Close
                                          : Role::Choice;
        out.Actions.push_back({id, std::move(label), enabled, role});
    };
    switch (view.Page) {
        case PickerPage::Accounts:
            out.Title = "Choose an account";
            for (std::size_t i = 0; i < view.Accounts.size(); ++i) {
                const auto& a = view.Accounts[i];
                // Numbered from 1 in the order of the view's list, which Activate uses to get from
                // the id back to the account.
                action("account-" + std::to_string(i + 1),
                       a.DisplayName.empty() ? a.Email : a.DisplayName + " <" + a.Email + ">");
            }
            if (!view.AwaitingVerification.empty())
                action("resend", "Send the verification mail again");
            action("add", "Use another account");
            action("create", "Create an account");
            break;
        case PickerPage::AddAccount:
            out.Title = "Add an account";
            out.Fields = {{"email", "E-mail", email, false}, {"password", "Password", password, true}};
            action("submit", "Sign in");
            action("create", "Create an account");
            // Offered only when the account list has something to show. The creation page always
            // has it, because its way back can lead to the add form.
            if (!view.Accounts.empty())
                action("back", "Back");
            break;
        case PickerPage::CreateAccount:
            out.Title = "Create an account";
            out.Fields = {{"name", "Display name", name, false},
                          {"email", "E-mail", email, false},
                          {"password", "Password", password, true}};
            action("submit", "Create");
            action("back", "Back");
            break;
        case PickerPage::Closed:
            break;
    }
    action("close", "Close");
    // Relies on "close" being the last action added; anything appended after it would be enabled
    // instead.
    out.Actions.back().Enabled = true;  // closing is always possible
    if (view.Busy)
        out.Lines.push_back("Please wait...");
    if (!view.Error.empty())
        out.Lines.push_back(view.Error);
    return out;
}

// Stores what is typed so that it survives redrawing. An unknown field changes nothing and leaves
// Revision alone.
void AccountPicker::SetField(const std::string& fieldId, const std::string& value) {
    std::lock_guard lock(_state->mutex);
    if (fieldId == "name")
        _state->formName = value;
    else if (fieldId == "email")
        _state->formEmail = value;
    else if (fieldId == "password")
        _state->formPassword = value;
    else
        return;
    ++_state->view.Revision;
}

void AccountPicker::Activate(const std::string& actionId) {
    // A copy taken before the action runs. The state may change in between, so the methods called
    // below check it again under the mutex.
    const PickerView view = View();
    std::string name, email, password;
    {
        std::lock_guard lock(_state->mutex);
        name = _state->formName;
        email = _state->formEmail;
        password = _state->formPassword;
    }
    if (actionId == "close") {
        Close();
    } else if (actionId == "resend") {
        ResendVerification();
    } else if (actionId == "add") {
        ShowPage(PickerPage::AddAccount);
    } else if (actionId == "create") {
        ShowPage(PickerPage::CreateAccount);
    } else if (actionId == "back") {
        // Chooses by the account list, since an empty Accounts page would offer nobody to pick.
        ShowPage(view.Accounts.empty() ? PickerPage::AddAccount : PickerPage::Accounts);
    } else if (actionId == "submit") {
        if (view.Page == PickerPage::AddAccount)
            AddAccount(email, password);
        else if (view.Page == PickerPage::CreateAccount)
            CreateAccount(name, email, password);
    } else if (actionId.rfind("account-", 0) == 0) {
        // The prefix "account-" has 8 characters, so "account-12" leaves "12".
        const std::string number = actionId.substr(8);
        std::size_t index = 0;
        for (char c : number) {
            // Stops as soon as the number exceeds the list, which also keeps it from overflowing:
            // with 3 accounts, "99" gives 9 after the first digit and returns at the second.
            if (c < '0' || c > '9' || index > view.Accounts.size())
                return;
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        // The upper bound is needed again for the last digit, and "account-" and "account-0" are
        // ignored. The address is passed on, not the position, so Choose looks the account up
        // afresh.
        if (!number.empty() && index >= 1 && index <= view.Accounts.size())
            Choose(view.Accounts[index - 1].Email);
    }
}

}  // namespace adapters::signin
