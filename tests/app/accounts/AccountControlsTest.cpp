// The controls a player has over the account: "Forgot password?" and "Send the verification mail
// again" on the login screen, and sign-out from the top bar of every game screen.
#include <gtest/gtest.h>

#include "app/AccountsFixture.h"

namespace {

using testsupport::Outcome;

// The wording says "if" on purpose of the check below: the player sees the same text whether or
// not the address has an account.
constexpr const char* kResetNotice =
    "If an account uses this address, a mail with a link to set a new password is on its way";

// Adds one verified account to the sign-in fixture, which itself starts with nobody signed in.
class AccountControlsTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        annId = backend.auth.AddAccount("ann@example.com", "secret1", "Ann Lee", true);
    }

    // The popup a request ends with; closes it.
    std::string ShownAfterRequest() {
        // Waits for the busy indicator to stop, then gives the popup a further frame. Without a
        // popup the result is an empty string, so the caller's comparison fails with a readable
        // message. Closing the popup leaves the screen ready for the next request.
        EXPECT_TRUE(AttemptEnds());
        driver.Frames(1);
        const std::string text = PopupShown() ? PopupText() : std::string();
        if (PopupShown())
            CloseMessagePopup();
        return text;
    }

    std::string annId;
};

TEST_F(AccountControlsTest, ForgotPasswordMailsALinkToTheTypedAddress) {
    OpenLogin();
    // One press of the button. An empty `scripted` leaves the fake to its normal answer; `failure`
    // is the text a scripted fault carries, which the popup is expected to show unchanged.
    struct Case {
        const char* email;
        std::optional<Outcome> scripted;
        const char* failure;
        std::string shown;
    };
    const Case cases[] = {
        {"", std::nullopt, "", "Please enter your e-mail address"},
        {"ann@", std::nullopt, "", "Email is in the wrong format"},
        {"ann@example.com", std::nullopt, "", kResetNotice},
        // The same answer for an address without an account.
        {"nobody@example.com", std::nullopt, "", kResetNotice},
        {"ann@example.com", Outcome::Fault, "too many mails to this address: try again in 59 minutes",
         "too many mails to this address: try again in 59 minutes"},
        {"ann@example.com", Outcome::Cancel, "", ConnectionError(23)},
    };
    for (const Case& c : cases) {
        // The script must be in place before the press, since the press starts the request.
        if (c.scripted)
            backend.auth.Script("SendPasswordResetEmail", *c.scripted, c.failure);
        ASSERT_TRUE(driver.Type("EmailInput", c.email));
        ASSERT_TRUE(driver.Press("ForgotPasswordButton"));
        EXPECT_EQ(ShownAfterRequest(), c.shown) << c.email;
    }
    // Six presses make four calls: the empty address and "ann@" are turned down before the backend
    // is asked.
    EXPECT_EQ(backend.auth.Calls("SendPasswordResetEmail"), 4);
    // Three of the calls were for this address, but the scripted fault and cancellation sent no
    // mail.
    EXPECT_EQ(backend.auth.ResetMailsSent("ann@example.com"), 1);
    EXPECT_EQ(Scene(), "LoginScene");
}

TEST_F(AccountControlsTest, TheVerificationMailIsOfferedAgainWhenTheLoginFindsTheAddressUnverified) {
    // Undoes the verified state from SetUp, so a login with the right password is still stopped.
    backend.auth.SetVerified("ann@example.com", false);
    OpenLogin();
    EXPECT_FALSE(driver.Visible("ResendVerificationButton"));

    LogIn("ann@example.com", "secret1");
    EXPECT_EQ(ShownAfterRequest(), "Please verify your email address");
    // The button was hidden before the login and appears once the login has found the address
    // unverified.
    ASSERT_TRUE(driver.Visible("ResendVerificationButton"));

    ASSERT_TRUE(driver.Press("ResendVerificationButton"));
    EXPECT_EQ(ShownAfterRequest(), "A new verification mail is on its way to ann@example.com");
    EXPECT_EQ(backend.auth.VerificationMailsSent("ann@example.com"), 1);

    backend.auth.Script("SendVerificationEmail", Outcome::Fault,
                        "too many mails to this address: try again in 3 minutes");
    ASSERT_TRUE(driver.Press("ResendVerificationButton"));
    EXPECT_EQ(ShownAfterRequest(), "too many mails to this address: try again in 3 minutes");
    backend.auth.Script("SendVerificationEmail", Outcome::Cancel);
    ASSERT_TRUE(driver.Press("ResendVerificationButton"));
    // A canceled request has no text of its own, so the popup shows the general connection error
    // with a code: 24 here, 23 for the password reset.
    EXPECT_EQ(ShownAfterRequest(), ConnectionError(24));
    // Still the one mail from the first press; neither scripted failure added another.
    EXPECT_EQ(backend.auth.VerificationMailsSent("ann@example.com"), 1);
    EXPECT_EQ(Scene(), "LoginScene");
}

TEST_F(AccountControlsTest, SignOutFromTheTopBarEndsTheSessionAndForgetsTheRememberedSignIn) {
    OpenLogin();
    EXPECT_FALSE(driver.Visible("AccountButton")) << "nobody is signed in on the login screen";
    LogIn("ann@example.com", "secret1");
    ASSERT_TRUE(ReachesScene("MainScene"));
    // Saves run on workers, so the test waits for those the login started before it moves on.
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));

    // Every game screen has the place in its top bar.
    for (const char* screen :
         {"HighLowScene", "PowerupScene", "ReferrerScene", "WithdrawScene", "MainScene"}) {
        // "MainScene" is last in the list, so the panel and the sign-out below are tried from
        // there.
        driver.Load(screen);
        driver.Frames(1);
        EXPECT_TRUE(driver.Visible("AccountButton")) << screen;
    }
    ASSERT_TRUE(driver.Press("AccountButton"));
    ASSERT_TRUE(driver.Visible("AccountPanel"));
    EXPECT_EQ(driver.Text("AccountEmailText"), "Signed in as ann@example.com");
    // Closing the panel must not sign out; it is opened again for that.
    ASSERT_TRUE(driver.Press("AccountCloseButton"));
    EXPECT_FALSE(driver.Visible("AccountPanel"));

    ASSERT_TRUE(driver.Press("AccountButton"));
    ASSERT_TRUE(driver.Press("SignOutButton"));
    ASSERT_TRUE(ReachesScene("AuthenticationScene"));
    EXPECT_EQ(backend.auth.SignOutsOf("ann@example.com"), 1);
    EXPECT_FALSE(context.shell.user);

    // The next start neither signs in by itself nor knows the password.
    player = {};  // a new run of the app starts from a fresh state
    // The state was just reset, so what the checks below see comes from the stored record, as
    // sign-out left it.
    context.saves.LoadSignInData();
    EXPECT_FALSE(player.account.silentSignIn);
    EXPECT_EQ(player.account.password, "");
    // The login above already counted, so the test compares with this number instead of zero.
    const int signIns = backend.auth.Calls("SignInWithPassword");
    OpenAuthentication();
    // A few frames give an automatic sign-in the chance to start, if there were one.
    driver.Frames(5);
    EXPECT_EQ(backend.auth.Calls("SignInWithPassword"), signIns);
    EXPECT_FALSE(driver.Visible("PrivacyPopup")) << "the policy was accepted before";
}

TEST_F(AccountControlsTest, AFailedSignOutStillLeavesThisDevice) {
    OpenLogin();
    LogIn("ann@example.com", "secret1");
    ASSERT_TRUE(ReachesScene("MainScene"));
    ASSERT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
    // The backend's part of the sign-out is canceled; the player must still reach the
    // authentication screen, with the failure noted once in the log as an error.
    backend.auth.Script("SignOut", Outcome::Cancel);
    ASSERT_TRUE(driver.Press("AccountButton"));
    ASSERT_TRUE(driver.Press("SignOutButton"));
    ASSERT_TRUE(ReachesScene("AuthenticationScene"));
    EXPECT_EQ(log.Count('E', "The sign-out did not reach the backend."), 1u);
    player = {};  // a new run of the app starts from a fresh state
    // Reads the record back to show that the remembered sign-in was switched off on the device
    // although the backend call failed.
    context.saves.LoadSignInData();
    EXPECT_FALSE(player.account.silentSignIn);
}

}  // namespace
