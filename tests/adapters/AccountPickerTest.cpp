// The account sign-in plugin as the app and a frontend use it: the picker's pages and operations,
// what the device remembers between runs, and how each sign-in ends.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "adapters/keystore/FileKeyStore.h"
#include "adapters/signin/AccountPicker.h"
#include "support/FakeIdentityClient.h"
#include "support/MemoryStorage.h"

namespace {

using namespace std::chrono_literals;
using adapters::signin::AccountPicker;
using adapters::signin::PickerPage;
using testsupport::FakeIdentityClient;
using testsupport::Outcome;
using SignInTask = base::Task<platform::SignInAccount>;

// Tests cond at least once and keeps polling until it holds or the limit has passed. A sign-in
// that hangs therefore makes the test fail after 5 seconds instead of blocking the run.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// True for any ending, whether completed, canceled or faulted, so callers check afterwards which
// one it was.
bool ends(const SignInTask& t) {
    return eventually([&] { return t.IsDone(); });
}

platform::SignInConfiguration configuration(bool requestIdToken = true) {
    platform::SignInConfiguration c;
    c.RequestIdToken = requestIdToken;
    c.RequestEmail = true;
    c.WebClientId = "000000000000-00000000000000000000000000000000.apps.localhost";
    return c;
}

// Gives each test its own key directory, in-memory storage and a provider that already knows Ann.
// The device starts with no accounts: Ann exists at the provider, not in the accounts file.
class AccountPickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "picker-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so pattern holds the real directory name only
        // after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _dir = pattern;
        keys = std::make_unique<adapters::FileKeyStore>((_dir / "keys").string());
        identity.AddAccount("ann@example.com", "Ann Lee", "secret-1");
        picker = newPicker();
    }
    void TearDown() override { std::filesystem::remove_all(_dir); }

    // A picker as the next run of the app makes it: same device files, nothing in memory.
    std::unique_ptr<AccountPicker> newPicker(bool configure = true) {
        auto p = std::make_unique<AccountPicker>(identity, storage, *keys, file);
        if (configure)
            p->SetConfiguration(configuration());
        return p;
    }

    // Signs Ann in through the add form.
    void addAnn(AccountPicker& p) {
        // Expects a device without accounts, where SignIn opens directly on the add form. A failed
        // ASSERT in this helper leaves the helper only; the calling test carries on.
        SignInTask t = p.SignIn();
        ASSERT_TRUE(p.AddAccount("ann@example.com", "secret-1"));
        ASSERT_TRUE(ends(t));
        ASSERT_TRUE(t.IsCompleted()) << t.Error();
    }

    // AddAccount and CreateAccount return before the provider has answered, so a test waits here
    // before it reads the error that the answer leaves in the view.
    bool settled(AccountPicker& p) {
        return eventually([&] { return !p.View().Busy; });
    }

    // A missing file reads as an empty string, so a check that some text is absent also passes
    // when nothing was written.
    std::string fileText() {
        auto bytes = storage.Get(file);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    // Every picker from newPicker gets this same path, which is how a second one finds the
    // accounts the first one added.
    const std::string file = "/data/signin-accounts.json";
    FakeIdentityClient identity;
    testsupport::MemoryStorage storage;
    std::unique_ptr<adapters::FileKeyStore> keys;
    // Declared after the identity client, storage and key store it is built on, so it is destroyed
    // before them.
    std::unique_ptr<AccountPicker> picker;
    std::filesystem::path _dir;
};

// One sign-in task lives through two refusals and then completes, which shows that a bad entry
// leaves the form open for another try.
TEST_F(AccountPickerTest, FirstSignInAddsTheAccountAndKeepsItsCredentialSealed) {
    SignInTask t = picker->SignIn();
    EXPECT_EQ(picker->View().Page, PickerPage::AddAccount);  // nothing added on this device yet

    // True means the form was accepted for handling, not that the password was right; the refusal
    // arrives later as the view's error.
    ASSERT_TRUE(picker->AddAccount("ann@example.com", "wrong"));
    ASSERT_TRUE(settled(*picker));
    EXPECT_NE(picker->View().Error.find("wrong e-mail address or password"), std::string::npos);
    EXPECT_EQ(picker->View().Page, PickerPage::AddAccount);
    EXPECT_FALSE(t.IsDone());

    ASSERT_TRUE(picker->AddAccount("", "secret-1"));  // refused before asking the provider
    EXPECT_FALSE(picker->View().Error.empty());
    // The one call is the wrong password above. The empty address added none, which is also why
    // its error can be read without waiting.
    EXPECT_EQ(identity.Calls("IssueIdToken"), 1);

    ASSERT_TRUE(picker->AddAccount("ann@example.com", "secret-1"));
    ASSERT_TRUE(ends(t));
    ASSERT_TRUE(t.IsCompleted()) << t.Error();
    EXPECT_EQ(t.Result().Email, "ann@example.com");
    EXPECT_EQ(t.Result().DisplayName, "Ann Lee");
    EXPECT_EQ(t.Result().IdToken, FakeIdentityClient::TokenFor("ann@example.com", "Ann Lee"));
    EXPECT_EQ(picker->View().Page, PickerPage::Closed);

    // The address may stand in the file as plain text, but the password must not.
    const std::string text = fileText();
    EXPECT_NE(text.find("ann@example.com"), std::string::npos);
    EXPECT_EQ(text.find("secret-1"), std::string::npos);
}

TEST_F(AccountPickerTest, AnAddedAccountIsChosenWithoutItsPasswordAndClosingCancels) {
    addAnn(*picker);
    // Same storage and keys, new object: whatever it knows about Ann must come from what the first
    // picker saved.
    auto nextRun = newPicker();

    SignInTask chosen = nextRun->SignIn();
    const auto view = nextRun->View();
    ASSERT_EQ(view.Page, PickerPage::Accounts);
    ASSERT_EQ(view.Accounts.size(), 1u);
    EXPECT_EQ(view.Accounts[0].DisplayName, "Ann Lee");
    EXPECT_FALSE(nextRun->Choose("bob@example.com"));  // not on this device
    // The address matches regardless of letter case, and the result carries the stored spelling.
    // No password is passed, so the saved credential has to serve.
    ASSERT_TRUE(nextRun->Choose("ANN@example.com"));
    ASSERT_TRUE(ends(chosen));
    ASSERT_TRUE(chosen.IsCompleted()) << chosen.Error();
    EXPECT_EQ(chosen.Result().Email, "ann@example.com");

    SignInTask closed = nextRun->SignIn();
    ASSERT_TRUE(nextRun->Close());
    ASSERT_TRUE(ends(closed));
    EXPECT_TRUE(closed.IsCanceled());
    // With no sign-in open there is nothing to choose for, even though the account is on the
    // device.
    EXPECT_FALSE(nextRun->Choose("ann@example.com"));
    // One call for the add and one for the successful choice. The unknown address, the closed
    // sign-in and the late choice ask the provider nothing.
    EXPECT_EQ(identity.Calls("IssueIdToken"), 2);
}

TEST_F(AccountPickerTest, CreatingAnAccountRefusesATakenAddress) {
    SignInTask t = picker->SignIn();
    // On an empty device SignIn opens the add page, so the create form is refused until ShowPage
    // switches to it.
    ASSERT_FALSE(picker->CreateAccount("Bo Ray", "bo@example.com", "pw-2"));  // not on that page
    ASSERT_TRUE(picker->ShowPage(PickerPage::CreateAccount));

    // Ann's address is taken at the provider though she is not on this device, so the clash shows
    // up in the reply and not in the return value.
    ASSERT_TRUE(picker->CreateAccount("Bo Ray", "ann@example.com", "pw-2"));
    ASSERT_TRUE(settled(*picker));
    EXPECT_NE(picker->View().Error.find("already in use"), std::string::npos);
    EXPECT_FALSE(t.IsDone());

    ASSERT_TRUE(picker->CreateAccount("Bo Ray", "bo@example.com", "pw-2"));
    ASSERT_TRUE(ends(t));
    ASSERT_TRUE(t.IsCompleted()) << t.Error();
    EXPECT_EQ(t.Result().DisplayName, "Bo Ray");
    EXPECT_EQ(t.Result().IdToken, FakeIdentityClient::TokenFor("bo@example.com", "Bo Ray"));

    // The next run lists exactly one account: the created one was saved, and the refused attempt
    // with Ann's address left no entry.
    auto nextRun = newPicker();
    SignInTask again = nextRun->SignIn();
    ASSERT_EQ(nextRun->View().Accounts.size(), 1u);
    EXPECT_EQ(nextRun->View().Accounts[0].Email, "bo@example.com");
    // Ends the task that this run opened just to look at the list.
    nextRun->Close();
    ASSERT_TRUE(ends(again));
}

// Creating the account succeeds at the provider, but the sign-in stays open until the address is
// verified and the account is chosen again.
TEST_F(AccountPickerTest, AnUnverifiedAccountWaitsForItsMailToBeOpened) {
    identity.NewAccountsUnverified(true);
    SignInTask t = picker->SignIn();
    ASSERT_TRUE(picker->ShowPage(PickerPage::CreateAccount));
    ASSERT_TRUE(picker->CreateAccount("Cy Ng", "cy@example.com", "pw-3"));
    // Waits for the state the test needs, the address awaiting verification, before it reads the
    // message and page that go with it.
    ASSERT_TRUE(eventually([&] { return !picker->View().AwaitingVerification.empty(); }));
    const std::string openTheMail =
        "Open the link in the mail sent to cy@example.com to verify the address, then choose the account "
        "again.";
    EXPECT_EQ(picker->View().Error, openTheMail);
    EXPECT_EQ(picker->View().Page, PickerPage::Accounts);
    EXPECT_FALSE(t.IsDone()) << "no sign-in with an unproven address";
    // The resend action must be offered in the overlay too, since a frontend drives the picker
    // through action ids such as this one.
    auto overlay = picker->CurrentOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(std::any_of(overlay->Actions.begin(), overlay->Actions.end(),
                            [](const auto& a) { return a.Id == "resend"; }));

    picker->Activate("resend");
    // Both conditions must hold: a counted call alone does not show that the picker has finished
    // handling the reply.
    ASSERT_TRUE(
        eventually([&] { return identity.Calls("SendVerificationEmail") == 1 && !picker->View().Busy; }));
    EXPECT_EQ(picker->View().Error, "A new mail is on its way to cy@example.com. " + openTheMail);

    // Changes the provider's side alone. The picker learns of it when the account is chosen again,
    // and the original task t then completes.
    identity.SetVerified("cy@example.com", true);
    ASSERT_TRUE(picker->Choose("cy@example.com"));
    ASSERT_TRUE(ends(t));
    ASSERT_TRUE(t.IsCompleted()) << t.Error();
    EXPECT_EQ(t.Result().Email, "cy@example.com");
    EXPECT_TRUE(picker->View().AwaitingVerification.empty());
}

// Silent sign-in either completes from saved data or faults. It opens no page, so every failure
// here must end as a fault and not as a cancel.
TEST_F(AccountPickerTest, SilentSignInUsesTheAccountSignedInBefore) {
    // With no account on the device there is nothing to sign in with, and the task faults without
    // asking the provider.
    SignInTask none = picker->SignInSilently();
    ASSERT_TRUE(ends(none));
    EXPECT_TRUE(none.IsFaulted());

    addAnn(*picker);
    auto nextRun = newPicker();
    SignInTask silent = nextRun->SignInSilently();
    EXPECT_EQ(nextRun->View().Page, PickerPage::Closed);
    ASSERT_TRUE(ends(silent));
    ASSERT_TRUE(silent.IsCompleted()) << silent.Error();
    EXPECT_EQ(silent.Result().IdToken, FakeIdentityClient::TokenFor("ann@example.com", "Ann Lee"));

    // An unreachable provider is an error of the plugin, never a player's cancel.
    identity.Script("IssueIdToken", Outcome::Cancel);
    SignInTask unreachable = nextRun->SignInSilently();
    ASSERT_TRUE(ends(unreachable));
    EXPECT_TRUE(unreachable.IsFaulted());

    // The saved credential still holds the old password, so the provider refuses it.
    identity.SetPassword("ann@example.com", "changed");
    SignInTask stale = nextRun->SignInSilently();
    ASSERT_TRUE(ends(stale));
    EXPECT_TRUE(stale.IsFaulted());

    // Puts the right password back, so that the next failure can come only from signing out and
    // not from a stale credential.
    identity.SetPassword("ann@example.com", "secret-1");
    nextRun->SignOut();
    // The temporary picker is destroyed at the end of this statement, yet its task must still end.
    // Using a new picker also shows that signing out lasts into the next run.
    SignInTask signedOut = newPicker()->SignInSilently();
    ASSERT_TRUE(ends(signedOut));
    EXPECT_TRUE(signedOut.IsFaulted());
    // The first and last silent attempts do not appear in this count, because neither had an
    // account to ask about.
    EXPECT_EQ(identity.Calls("IssueIdToken"), 4);  // the add, the silent one and the two failures
}

TEST_F(AccountPickerTest, ConfigurationIsRequiredAndInstalledOnce) {
    auto fresh = newPicker(false);
    EXPECT_FALSE(fresh->HasConfiguration());
    // Without a configuration the task faults; no page is left waiting for the player.
    SignInTask unconfigured = fresh->SignIn();
    ASSERT_TRUE(ends(unconfigured));
    EXPECT_TRUE(unconfigured.IsFaulted());

    fresh->SetConfiguration(configuration(true));
    // The two configurations differ in whether an ID token is requested, so the non-empty token
    // checked below proves that the first one is in force.
    fresh->SetConfiguration(configuration(false));  // kept out: the first one stays for the run
    addAnn(*fresh);
    SignInTask silent = fresh->SignInSilently();
    ASSERT_TRUE(ends(silent));
    ASSERT_TRUE(silent.IsCompleted());
    EXPECT_FALSE(silent.Result().IdToken.empty());

    SignInTask open = fresh->SignIn();
    // One sign-in at a time: the second call faults by itself and leaves the open one untouched.
    SignInTask second = fresh->SignIn();
    ASSERT_TRUE(ends(second));
    EXPECT_TRUE(second.IsFaulted());
    EXPECT_FALSE(open.IsDone());
    fresh->Close();
    ASSERT_TRUE(ends(open));
}

// Closing must work while a request is in flight, and the reply to that request must affect
// neither the next sign-in nor the accounts file.
TEST_F(AccountPickerTest, AReplyAfterClosingIsDropped) {
    identity.AddAccount("bo@example.com", "Bo Ray", "pw-2");
    SignInTask first = picker->SignIn();
    // Holds the provider's reply back, which keeps the picker busy for as long as the test needs.
    identity.Hold("IssueIdToken");
    ASSERT_TRUE(picker->AddAccount("ann@example.com", "secret-1"));
    EXPECT_TRUE(picker->View().Busy);
    EXPECT_FALSE(picker->AddAccount("ann@example.com", "secret-1"));  // busy
    ASSERT_TRUE(picker->Close());
    ASSERT_TRUE(ends(first));
    EXPECT_TRUE(first.IsCanceled());

    // Ann's token arrives while the next sign-in is open: it must not end that one.
    SignInTask second = picker->SignIn();
    identity.Release("IssueIdToken");
    // Accepted although Ann's request was still unanswered at the close: the busy state of a
    // closed sign-in does not carry over to the next.
    ASSERT_TRUE(picker->AddAccount("bo@example.com", "pw-2"));
    ASSERT_TRUE(ends(second));
    ASSERT_TRUE(second.IsCompleted()) << second.Error();
    EXPECT_EQ(second.Result().Email, "bo@example.com");
    // Dropping the late reply also means not saving its account.
    EXPECT_EQ(fileText().find("ann@example.com"), std::string::npos);
}

// Runs the add, choose and close operations through overlay fields and action ids alone, the way a
// frontend without its own picker screens does.
TEST_F(AccountPickerTest, TheOverlayDrivesThePicker) {
    EXPECT_FALSE(picker->CurrentOverlay().has_value());
    SignInTask added = picker->SignIn();
    auto overlay = picker->CurrentOverlay();
    ASSERT_TRUE(overlay.has_value());
    EXPECT_EQ(overlay->Title, "Add an account");
    ASSERT_EQ(overlay->Fields.size(), 2u);
    // The second field is the password, which a frontend must not show as typed.
    EXPECT_TRUE(overlay->Fields[1].Secret);
    // Fields are filled in first, since submit sends whatever they hold at that moment.
    picker->SetField("email", "ann@example.com");
    picker->SetField("password", "secret-1");
    picker->Activate("submit");
    ASSERT_TRUE(ends(added));
    ASSERT_TRUE(added.IsCompleted());
    EXPECT_FALSE(picker->CurrentOverlay().has_value());

    SignInTask chosen = picker->SignIn();
    overlay = picker->CurrentOverlay();
    ASSERT_TRUE(overlay.has_value());
    // Accounts are numbered from 1 in action ids, so the single account is account-1.
    EXPECT_EQ(overlay->Actions.front().Id, "account-1");
    EXPECT_NE(overlay->Actions.front().Label.find("Ann Lee"), std::string::npos);
    // An id without an account is ignored and the sign-in stays open, so the next line can still
    // choose.
    picker->Activate("account-2");  // no such account
    picker->Activate("account-1");
    ASSERT_TRUE(ends(chosen));
    EXPECT_TRUE(chosen.IsCompleted());

    SignInTask closed = picker->SignIn();
    picker->Activate("close");
    ASSERT_TRUE(ends(closed));
    EXPECT_TRUE(closed.IsCanceled());
}

TEST_F(AccountPickerTest, UnusableDeviceStateIsReportedAndLeftAsItWas) {
    // A key store that cannot be written: the picker says so and stays open.
    const auto blocker = _dir / "not-a-directory";
    // A regular file where a parent directory is needed: creating the key directory below it fails
    // whatever permissions the test runs with.
    std::ofstream(blocker) << "x";
    adapters::FileKeyStore brokenKeys((blocker / "keys").string());
    AccountPicker noKeys(identity, storage, brokenKeys, file);
    noKeys.SetConfiguration(configuration());
    SignInTask t = noKeys.SignIn();
    ASSERT_TRUE(noKeys.AddAccount("ann@example.com", "secret-1"));
    // The error is there without waiting and the provider was not called: a credential that could
    // not be sealed is refused before any request.
    EXPECT_NE(noKeys.View().Error.find("key store"), std::string::npos);
    EXPECT_EQ(identity.Calls("IssueIdToken"), 0);
    noKeys.Close();
    ASSERT_TRUE(ends(t));

    // An accounts file that cannot be read is neither used nor overwritten.
    storage.Put(file, {'{', 'x'});
    // The two bytes stored above are broken JSON. SignIn faults instead of treating the device as
    // empty, which would let the next add replace the file.
    auto unreadable = newPicker();
    SignInTask refused = unreadable->SignIn();
    ASSERT_TRUE(ends(refused));
    EXPECT_TRUE(refused.IsFaulted());
    // Signing out normally changes what is remembered; here it must leave the unreadable bytes
    // alone.
    unreadable->SignOut();
    EXPECT_EQ(fileText(), "{x");
}

}  // namespace
