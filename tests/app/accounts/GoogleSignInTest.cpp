// The account sign-in on "AuthenticationScene": the button, the plugin's picker and its outcomes, the
// credential sign-in with the ID token, the post-sign-in steps, and the silent sign-in that follows.
#include <gtest/gtest.h>

#include "app/AccountsFixture.h"
#include "app/accounts/AuthenticationScript.h"

namespace {

using testsupport::Outcome;

// Plays the account sign-in from the button to the main screen, with one fake for the plugin's
// picker and another for the backend that takes its token. Tests change what the picker returns,
// hold or script a call, or make a post-sign-in step fail, and then press the button. Popup text,
// call counters and the current scene tell how far the attempt came.
class GoogleSignInTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        // The same token string goes to the picker and to the auth fake below, which is what ties
        // the picked account to the backend account.
        signIn.PickAccount(platform::SignInAccount{"gina@example.com", "Gina Fox", "token-gina"});
        backend.auth.AcceptIdToken("token-gina", "gina@example.com", "Gina Fox");
        OpenAuthentication();
        AcceptPrivacyPolicy();
    }

    std::string ShownAfterAttempt() {
        EXPECT_TRUE(AttemptEnds());
        // Read before the popup is closed; an attempt that ends without a popup gives an empty
        // string.
        const std::string text = PopupShown() ? PopupText() : std::string();
        if (PopupShown())
            CloseMessagePopup();
        return text;
    }
    void PressGoogle() { ASSERT_TRUE(driver.Press("GoogleSignInButton")); }
};

TEST_F(GoogleSignInTest, ThePickedAccountSignsInAndIsRemembered) {
    PressGoogle();
    ASSERT_TRUE(ReachesScene("MainScene"));

    const auto configuration = signIn.Configuration();
    ASSERT_TRUE(configuration.has_value());
    EXPECT_TRUE(configuration->RequestIdToken);
    EXPECT_TRUE(configuration->RequestEmail);
    EXPECT_EQ(configuration->WebClientId, context.settings.oauthWebClientId);
    EXPECT_FALSE(configuration->RequestAuthCode || configuration->RequestProfile ||
                 configuration->UseGameSignIn);

    EXPECT_EQ(player.account.email, "gina@example.com");
    EXPECT_EQ(player.account.displayName, "Gina Fox");
    EXPECT_EQ(player.account.provider, SignedInType::Google);
    EXPECT_FALSE(context.shell.user) << "the account sign-in leaves User alone";
    EXPECT_TRUE(CodeRegisteredFor("gina@example.com"));
    const std::string userId = player.account.userId;
    EXPECT_EQ(remoteConfig.FetchedForUser(), userId);

    player = {};  // a new run of the app starts from a fresh state
    context.saves.LoadSignInData();
    EXPECT_EQ(player.account.provider, SignedInType::Google);
    EXPECT_EQ(player.account.email, "gina@example.com");
    EXPECT_TRUE(player.account.silentSignIn);

    // The next creation of the screen signs in silently, without the picker.
    player = {};  // a new run of the app starts from a fresh state
    OpenAuthentication();
    ASSERT_TRUE(ReachesScene("MainScene"));
    EXPECT_EQ(signIn.Calls("SignIn"), 1);
    EXPECT_EQ(signIn.Calls("SignInSilently"), 1);
    EXPECT_EQ(signIn.ConfigurationsInstalled(), 1) << "installed once per run";
    EXPECT_EQ(player.account.userId, userId);
}

TEST_F(GoogleSignInTest, TheButtonIsIgnoredWhileSpinningAndRefusedBeforeTheBackend) {
    signIn.Hold("SignIn");
    PressGoogle();
    EXPECT_TRUE(Spinning());
    PressGoogle();
    EXPECT_EQ(signIn.Calls("SignIn"), 1);
    signIn.Release("SignIn");
    ASSERT_TRUE(ReachesScene("MainScene"));

    // A start whose backend check has not succeeded (yet).
    context.shell.backendReady = false;
    backend.ScriptCheck(Outcome::Fault);
    driver.Load("AuthenticationScene");
    ASSERT_TRUE(driver.RunUntil([&] { return log.Count('E', "check did not complete") == 1; }));
    PressGoogle();
    EXPECT_FALSE(Spinning());
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), kEstablishing);
    EXPECT_EQ(signIn.Calls("SignIn"), 1);
    EXPECT_EQ(signIn.Calls("SignInSilently"), 0);
}

TEST_F(GoogleSignInTest, ThePickerAndThePluginEndTheAttemptOnTheScreen) {
    // Closed picker: code 8; a following tap starts a normal attempt again.
    signIn.PickAccount(std::nullopt);
    PressGoogle();
    EXPECT_EQ(ShownAfterAttempt(), ConnectionError(8));

    // The plugin's own failure shows the code 1 message.
    signIn.Script("SignIn", Outcome::Fault, "picker crashed");
    PressGoogle();
    EXPECT_EQ(ShownAfterAttempt(), "There was an error connecting to the server \n Error code: 1");
    EXPECT_EQ(log.Count('E', "picker crashed"), 1u);
    EXPECT_EQ(signIn.SignOuts(), 0) << "a failure of the account step does not sign out";
    // Neither attempt produced an account, so there was no token to hand to the backend.
    EXPECT_EQ(backend.auth.Calls("SignInWithIdToken"), 0);

    // The closed picker above replaced the fixture's account, so it is put back before the attempt
    // that should succeed.
    signIn.PickAccount(platform::SignInAccount{"gina@example.com", "Gina Fox", "token-gina"});
    PressGoogle();
    EXPECT_TRUE(ReachesScene("MainScene"));
}

TEST_F(GoogleSignInTest, EachLaterFailureShowsItsCodeAndSignsTheAccountOut) {
    struct Case {
        Outcome credential;  // the credential sign-in
        int step;            // 0: no step fails
        StepEnd end;
        int code;
    };
    const Case cases[] = {
        {Outcome::Cancel, 0, StepEnd::Normal, 9},      {Outcome::Fault, 0, StepEnd::Normal, 10},
        {Outcome::Complete, 1, StepEnd::Canceled, 11}, {Outcome::Complete, 1, StepEnd::Faulted, 12},
        {Outcome::Complete, 2, StepEnd::Canceled, 13}, {Outcome::Complete, 2, StepEnd::Faulted, 14},
    };
    int signOuts = 0;
    for (const Case& c : cases) {
        if (c.credential != Outcome::Complete)
            backend.auth.Script("SignInWithIdToken", c.credential);
        app::accounts::PostSignInSequence::EndStepForTests(context, c.step, c.end);
        PressGoogle();
        EXPECT_EQ(ShownAfterAttempt(), ConnectionError(c.code)) << "code " << c.code;
        EXPECT_EQ(signIn.SignOuts(), ++signOuts) << "code " << c.code;
        EXPECT_FALSE(signIn.SignedIn().has_value());
        driver.Frames(2);
        EXPECT_EQ(Scene(), "AuthenticationScene");
    }
    EXPECT_FALSE(context.shell.user);

    // A failing step 3 does not stop the way to the main screen.
    app::accounts::PostSignInSequence::EndStepForTests(context, 3, StepEnd::Faulted);
    PressGoogle();
    EXPECT_TRUE(ReachesScene("MainScene"));
    EXPECT_EQ(signIn.SignOuts(), signOuts);
}

TEST_F(GoogleSignInTest, AFailedSilentSignInIsNotRepeatedAndLeavesTheButton) {
    // With this record stored, reopening the screen starts a silent sign-in without a press. The
    // plugin has no signed-in account to offer, so the attempt must fail.
    StoreSignInRecord(SignedInType::Google, "gina@example.com", "", true);
    signIn.SetSignedIn(std::nullopt);  // e.g. signed out after an earlier failure
    OpenAuthentication();
    // No press marks the beginning of this attempt, so the wait is given the call count as the
    // sign that it has started.
    ASSERT_TRUE(StartedAttemptEnds([&] { return signIn.Calls("SignInSilently") == 1; }));
    EXPECT_EQ(ShownAfterAttempt(), "There was an error connecting to the server \n Error code: 1");
    driver.Frames(5);
    // Five frames later the count is unchanged, so the screen does not retry in a loop after the
    // failure.
    EXPECT_EQ(signIn.Calls("SignInSilently"), 1);

    PressGoogle();
    EXPECT_TRUE(ReachesScene("MainScene"));
}

}  // namespace
