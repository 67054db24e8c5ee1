// E-mail login on "LoginScene", as a player does it: the checks, the failures the service reports,
// the verification gate, the post-sign-in steps and what a successful login remembers.
#include <gtest/gtest.h>

#include "app/AccountsFixture.h"
#include "app/accounts/BackendInit.h"

namespace {

using testsupport::Outcome;

// Fills in the login form against a fake auth service that holds one verified account, and follows
// an attempt through the form check, the service's answer, the verification gate and the
// post-sign-in steps. Failures are read from the popup, and success is the arrival at the main
// scene. What was remembered is checked in the fake storage, or by resetting PlayerInfo and
// loading it again. Tests that touch storage directly wait for running saves first.
class LoginTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        annId = backend.auth.AddAccount("ann@example.com", "secret1", "Ann Lee", true);
        OpenLogin();
    }

    // What the login's attempt ends with on the screen; closes the popup.
    std::string ShownAfterAttempt() {
        EXPECT_TRUE(AttemptEnds());
        // Without a popup the result is empty, so a failure that tells the player nothing does not
        // match its row.
        const std::string text = PopupShown() ? PopupText() : std::string();
        if (PopupShown())
            CloseMessagePopup();
        return text;
    }

    // The id the fake gave the account; tests compare it with the player id that a login leaves in
    // PlayerInfo.
    std::string annId;
};

TEST_F(LoginTest, TheFormIsCheckedBeforeTheServiceIsAsked) {
    struct Case {
        const char* email;
        const char* password;
        const char* shown;
    };
    const Case cases[] = {
        {"", "secret1", "Please fill up the fields"},
        {"ann@example.com", "", "Please fill up the fields"},
        {"ann@", "secret1", "Email is in the wrong format"},
        // No length check here: one character goes to the service, which refuses it.
        {"ann@example.com", "x", "Provided password is invalid"},
        {"bob@example.com", "secret1", "There is no such user"},
    };
    for (const Case& c : cases) {
        LogIn(c.email, c.password);
        EXPECT_EQ(ShownAfterAttempt(), c.shown) << c.email << " | " << c.password;
    }
    // The first three rows stop at the form check. The one-character password and the unknown
    // address are the two that reach the service.
    EXPECT_EQ(backend.auth.Calls("SignInWithPassword"), 2);
    EXPECT_EQ(Scene(), "LoginScene");
}

// The screen goes by what kind of refusal it was, whatever its words say.
TEST_F(LoginTest, FailuresAreNamedByTheirKindNeverByTheirWords) {
    using platform::BackendFailure;
    using platform::FailureKind;
    struct Case {
        std::optional<BackendFailure> failure;  // none: canceled
        std::string shown;
    };
    const Case cases[] = {
        {BackendFailure(FailureKind::NotFound, 404, "the password is invalid"), "There is no such user"},
        {BackendFailure(FailureKind::Unauthenticated, 401, "no user record"), "Provided password is invalid"},
        {BackendFailure(FailureKind::Throttled, 429, "slow down", std::chrono::seconds(30)),
         "Too many requests. Please try again in 30 seconds"},
        {BackendFailure(FailureKind::Unavailable, 503, "busy", std::chrono::seconds(2)),
         "The server is busy. Please try again in 2 seconds"},
        {BackendFailure(FailureKind::Internal, 500, "no user record; the password is invalid"),
         ConnectionError(22)},
        {BackendFailure(FailureKind::Unreachable, 0, "network down"), ConnectionError(22)},
        {std::nullopt, ConnectionError(21)},
    };
    for (const Case& c : cases) {
        if (c.failure)
            backend.auth.ScriptFailure("SignInWithPassword", *c.failure);
        else
            backend.auth.Script("SignInWithPassword", Outcome::Cancel);
        LogIn("ann@example.com", "secret1");
        EXPECT_TRUE(Spinning());
        EXPECT_EQ(ShownAfterAttempt(), c.shown) << (c.failure ? c.failure->what() : "canceled");
        EXPECT_EQ(Scene(), "LoginScene");
    }
    // An untyped failure (no kind the screen knows) is a connection error too.
    backend.auth.Script("SignInWithPassword", Outcome::Fault, "There is no user record");
    LogIn("ann@example.com", "secret1");
    EXPECT_EQ(ShownAfterAttempt(), ConnectionError(22));
    EXPECT_EQ(log.Count('E', "The e-mail sign-in failed"), 7u);
    EXPECT_FALSE(storage.Get(kRecordPath).has_value());
    EXPECT_EQ(player.account.userId, "testID");
}

TEST_F(LoginTest, AnUnverifiedAddressIsRefusedUntilItIsVerified) {
    backend.auth.SetVerified("ann@example.com", false);
    LogIn("ann@example.com", "secret1");
    EXPECT_EQ(ShownAfterAttempt(), "Please verify your email address");
    EXPECT_EQ(Scene(), "LoginScene");
    EXPECT_FALSE(storage.Get(kRecordPath).has_value());
    EXPECT_EQ(player.account.userId, "testID");
    EXPECT_EQ(player.account.email, "");
    EXPECT_FALSE(context.shell.user);

    backend.auth.SetVerified("ann@example.com", true);
    ASSERT_TRUE(driver.Press("LoginButton"));
    ASSERT_TRUE(ReachesScene("MainScene"));
    EXPECT_EQ(player.account.userId, annId);
    EXPECT_EQ(player.account.displayName, "Ann Lee");
    EXPECT_EQ(player.account.password, "secret1");
    EXPECT_EQ(player.account.provider, SignedInType::Email);
    EXPECT_EQ(context.shell.user->UserId, annId);
    EXPECT_TRUE(CodeRegisteredFor("ann@example.com")) << "the main screen waits for the player's code";
    EXPECT_EQ(remoteConfig.FetchedForUser(), annId);
    EXPECT_EQ(log.Count('I', "User signed in successfully: Ann Lee (" + annId + ")"), 1u);

    // The record remembers the login, with the password never in clear.
    const std::string record = RecordBytes();
    EXPECT_NE(record.find("ann@example.com"), std::string::npos);
    EXPECT_EQ(record.find("secret1"), std::string::npos);
    player = {};  // a new run of the app starts from a fresh state
    context.saves.LoadSignInData();
    EXPECT_EQ(player.account.provider, SignedInType::Email);
    EXPECT_EQ(player.account.email, "ann@example.com");
    EXPECT_EQ(player.account.password, "secret1");
    EXPECT_TRUE(player.account.silentSignIn);
}

TEST_F(LoginTest, EachPostSignInStepReportsItsFailureCode) {
    struct Case {
        int step;
        StepEnd end;
        int code;
    };
    const Case cases[] = {
        {1, StepEnd::Canceled, 2}, {1, StepEnd::Faulted, 3},  {2, StepEnd::Canceled, 4},
        {2, StepEnd::Faulted, 5},  {3, StepEnd::Canceled, 6}, {3, StepEnd::Faulted, 7},
    };
    for (const Case& c : cases) {
        app::accounts::PostSignInSequence::EndStepForTests(context, c.step, c.end);
        LogIn("ann@example.com", "secret1");
        EXPECT_EQ(ShownAfterAttempt(), ConnectionError(c.code)) << "step " << c.step;
        driver.Frames(2);
        EXPECT_EQ(Scene(), "LoginScene") << "step " << c.step;
        if (c.step > 1) {
            EXPECT_EQ(player.account.userId, annId) << "what step 1 wrote stays";
        }
    }
    // A record that cannot be written fails step 1 for real.
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    storage.FailNthWrite(1);
    LogIn("ann@example.com", "secret1");
    EXPECT_EQ(ShownAfterAttempt(), ConnectionError(3));

    // Nothing stale is left behind: the next login goes through.
    LogIn("ann@example.com", "secret1");
    EXPECT_TRUE(ReachesScene("MainScene"));
}

TEST_F(LoginTest, ATamperedRecordChangesNothingTheServersBalanceIsShown) {
    // The player edited the record's coins and sealed it again with the salt anyone can read.
    app::models::UserData edited;
    edited.UserId = annId;
    edited.Coins = 2000000;
    edited.AdsWatched = 400;
    edited.UserRefCode = "QWE123";
    edited.SC = app::services::SaveService::SealOf(edited, "test-salt");
    storage.Put("/data/rewards/anndata.klmn", edited.Serialize());
    auto wallet = economy.wallet();
    wallet.balance = 120;
    wallet.adsWatched = 3;
    economy.SetWallet(wallet);

    LogIn("ann@example.com", "secret1");
    ASSERT_TRUE(ReachesScene("MainScene"));
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BalanceText"), "120");
    EXPECT_EQ(player.wallet.adsWatched, 3);
    for (const auto& [name, data] : backend.functions.Calls())
        EXPECT_FALSE(data.contains("coins") || data.contains("balance"))
            << name << " sent the record's figures";
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    const auto bytes = storage.Get("/data/rewards/anndata.klmn");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(app::models::UserData::Deserialize(*bytes).Coins, 120)
        << "the cache holds the server's figures";
}

// A record edited by hand no longer matches its seal and claims coins the server never booked: the
// app reports it once, and the server's answer flags the player, as its books say.
TEST_F(LoginTest, AMismatchedRecordIsReportedAndTheServerFlags) {
    app::models::UserData edited;
    edited.UserId = annId;
    edited.Coins = 2000000;
    edited.UserRefCode = "QWE123";
    edited.SC = app::services::SaveService::SealOf(edited, "test-salt");
    edited.Coins = 3000000;  // after the seal
    storage.Put("/data/rewards/anndata.klmn", edited.Serialize());
    auto wallet = economy.wallet();
    wallet.balance = 120;
    economy.SetWallet(wallet);

    LogIn("ann@example.com", "secret1");
    ASSERT_TRUE(ReachesScene("MainScene"));
    ASSERT_TRUE(
        driver.RunUntil([&] { return !economy.Reports().empty() && context.coins.PendingCalls() == 0; }));
    driver.Frames(3);
    EXPECT_EQ(economy.Reports(), std::vector<std::int64_t>{3000000}) << "once";
    EXPECT_TRUE(economy.wallet().flagged);
    EXPECT_TRUE(player.flagged) << "the server's flag";
    EXPECT_EQ(driver.Text("BalanceText"), "120");
}

// An operator replaced the salt: the honest player's record no longer matches its seal. The server
// vouches for the player (its wallet is not flagged), so the record is sealed again and the cashout
// asks the server instead of pretending to have sent anything.
TEST_F(LoginTest, AfterASaltChangeTheServersFlagDecidesAndTheRecordIsSealedAgain) {
    app::models::UserData honest;
    honest.UserId = annId;
    honest.Coins = 12000;
    honest.AdsWatched = 5;
    honest.UserRefCode = "QWE123";
    honest.SC = app::services::SaveService::SealOf(honest, "the salt before");
    storage.Put("/data/rewards/anndata.klmn", honest.Serialize());
    auto wallet = economy.wallet();
    wallet.balance = 12000;
    wallet.adsWatched = 5;
    economy.SetWallet(wallet);

    LogIn("ann@example.com", "secret1");
    ASSERT_TRUE(ReachesScene("MainScene"));
    ASSERT_TRUE(
        driver.RunUntil([&] { return !economy.Reports().empty() && context.coins.PendingCalls() == 0; }));
    EXPECT_EQ(economy.Reports(), std::vector<std::int64_t>{12000}) << "the mismatch is the server's to judge";
    EXPECT_FALSE(player.flagged);
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    const auto saved = app::models::UserData::Deserialize(*storage.Get("/data/rewards/anndata.klmn"));
    EXPECT_FALSE(saved.C);
    const std::string salt = database.SnapshotAt("HashValue").ValueText();
    EXPECT_EQ(saved.SC.value_or(""), app::services::SaveService::SealOf(saved, salt));

    Open("WithdrawScene");
    ASSERT_TRUE(driver.Type("EmailInputField", "pay@example.com"));
    ASSERT_TRUE(driver.Type("EmailConfirmField", "pay@example.com"));
    ASSERT_TRUE(driver.Press("WithdrawButton"));
    EXPECT_TRUE(driver.Visible("PopupWithCancel")) << "asked, not pretended";

    // A flag the server holds is kept, whatever the record says.
    wallet.flagged = true;
    economy.SetWallet(wallet);
    (void)context.coins.SyncWallet();
    ASSERT_TRUE(driver.RunUntil([&] { return player.flagged; }));
}

TEST_F(LoginTest, BeforeTheBackendIsReadyTheButtonSaysSoAndStartsNothing) {
    // The screen's own start-up check must be over, or its success would publish the backend again.
    ASSERT_TRUE(driver.RunUntil([&] { return !context.shell.checkRunning; }));
    context.shell.backendReady = false;
    LogIn("ann@example.com", "secret1");
    EXPECT_FALSE(Spinning());
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), kEstablishing);
    EXPECT_EQ(backend.auth.Calls("SignInWithPassword"), 0);
}

}  // namespace
