// Sign-up on "AuthenticationScene", as a player does it: the checks of the form, the account creation
// and its failures, the verification e-mail, and the arrival on "LoginScene".
#include <gtest/gtest.h>

#include "app/AccountsFixture.h"
#include "app/accounts/LoginHandlerScript.h"

namespace {

using testsupport::Outcome;

class SignUpTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        backend.auth.AddAccount("taken@example.com", "whatever1", "Tia Ken", true);
        OpenAuthentication();
        AcceptPrivacyPolicy();
    }

    // The popup the last sign-up press leads to, once its attempt has ended; closes it.
    std::string ShownAfterAttempt() {
        EXPECT_TRUE(AttemptEnds());
        const std::string text = PopupShown() ? PopupText() : std::string();
        if (PopupShown())
            CloseMessagePopup();
        return text;
    }
};

TEST_F(SignUpTest, TheFormIsCheckedInOrderBeforeAnAccountIsMade) {
    struct Case {
        const char* fullName;
        const char* email;
        const char* password;
        std::string shown;
    };
    const std::string s1 = "There was an error while signing up \n Error code S-1";
    const Case cases[] = {
        {"", "", "", "Please fill up all the fields"},
        {"Ann Lee", "ann@example.com", "", "Please fill up all the fields"},
        {"Ann", "ann@example.com", "secret1", "Please enter full name"},
        // A single space is a full name; the next check speaks.
        {" ", "not-an-address", "secret1", "Email is in the wrong format"},
        {"Ann Lee", "ann@", "secret1", "Email is in the wrong format"},
        // Upper case passes the format check; five characters do not pass the length check.
        {"Ann Lee", "TAKEN@EXAMPLE.COM", "12345", "Pasword should contain 6 or more characters"},
        // Five UTF-16 units in ten bytes are still five.
        {"Ann Lee", "taken@example.com", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "Pasword should contain 6 or more characters"},
        // Passing rows reach the service, which refuses the taken address.
        {"Ann Lee", "taken@example.com", "123456", s1},
        // Three characters outside the basic plane are six UTF-16 units.
        {"Ann Lee", "taken@example.com", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", s1},
    };
    for (const Case& c : cases) {
        SignUp(c.fullName, c.email, c.password);
        EXPECT_EQ(ShownAfterAttempt(), c.shown) << c.fullName << " | " << c.email << " | " << c.password;
    }
    EXPECT_EQ(backend.auth.Calls("CreateAccount"), 2);
    EXPECT_EQ(Scene(), "AuthenticationScene");
}

TEST_F(SignUpTest, FailedCreationsLeaveTheScreenReadyForASignUpThatReachesLogin) {
    backend.auth.Script("CreateAccount", Outcome::Cancel);
    SignUp("Ann Lee", "ann@example.com", "secret1");
    EXPECT_TRUE(Spinning());
    EXPECT_EQ(ShownAfterAttempt(), "There was an error while signing up \n Error code S-2");

    backend.auth.Script("CreateAccount", Outcome::Fault, "backend exploded");
    ASSERT_TRUE(driver.Press("SignUpButton"));
    EXPECT_EQ(ShownAfterAttempt(), "There was an error while signing up \n Error code S-1");
    EXPECT_EQ(log.Count('E', "backend exploded"), 1u);

    ASSERT_TRUE(driver.Press("SignUpButton"));
    ASSERT_TRUE(ReachesScene("LoginScene"));
    const platform::User user = context.shell.user;
    ASSERT_TRUE(user);
    EXPECT_EQ(user->Email, "ann@example.com");
    EXPECT_FALSE(user->IsEmailVerified);
    EXPECT_EQ(backend.auth.DisplayNameOf("ann@example.com"), "Ann Lee");
    EXPECT_EQ(backend.auth.VerificationMailsSent("ann@example.com"), 1);
    EXPECT_EQ(log.Count('I', "Email sent successfully."), 1u);
    // Sign-up remembers nothing: that waits for the first verified login.
    EXPECT_EQ(player.account.email, "");
    EXPECT_EQ(player.account.userId, "testID");
    EXPECT_FALSE(storage.Get(kRecordPath).has_value());

    // The login screen reminds the new player of the verification.
    driver.Frames(1);
    EXPECT_FALSE(Spinning());
    ASSERT_TRUE(PopupShown());
    // It says the account exists and where the mail went, and fills the address in for the log-in.
    EXPECT_EQ(PopupText(),
              "You need to verify your email address\n\nYour account is created. The verification mail went "
              "to ann@example.com: open its link, then log in here.");
    EXPECT_EQ(PopupPicture(), "popup/success");
    EXPECT_EQ(driver.scene().FindFirst<app::accounts::LoginHandlerScript>()->emailInputField->text,
              "ann@example.com");
}

TEST_F(SignUpTest, ALaterStepThatFailsStopsTheIndicatorAndKeepsThePlayerHere) {
    struct Case {
        const char* operation;
        Outcome outcome;
        std::string shown;  // empty: no popup
    };
    const Case cases[] = {
        {"SendVerificationEmail", Outcome::Fault, "the mail server is down"},
        {"SendVerificationEmail", Outcome::Cancel, ""},
        {"UpdateProfile", Outcome::Fault,
         "There was an error while signing up \n Your name could not be saved"},
    };
    int n = 0;
    for (const Case& c : cases) {
        backend.auth.Script(c.operation, c.outcome, "the mail server is down");
        SignUp("Ann Lee", "ann" + std::to_string(++n) + "@example.com", "secret1");
        EXPECT_EQ(ShownAfterAttempt(), c.shown) << c.operation;
        driver.Frames(2);
        EXPECT_EQ(Scene(), "AuthenticationScene") << c.operation;
        EXPECT_TRUE(context.shell.user) << "the account exists";
    }
    // The screen takes input again and a sign-up after the failures goes through.
    SignUp("Ann Lee", "ann9@example.com", "secret1");
    EXPECT_TRUE(ReachesScene("LoginScene"));
}

TEST_F(SignUpTest, BeforeTheBackendIsReadyTheButtonSaysSoAndStartsNothing) {
    context.shell.backendReady = false;
    SignUp("Ann Lee", "ann@example.com", "secret1");
    EXPECT_FALSE(Spinning());
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), kEstablishing);
    EXPECT_EQ(backend.auth.Calls("CreateAccount"), 0);
}

}  // namespace
