// What "AuthenticationScene" does by itself when it is created: the privacy policy on a first start,
// and the remembered e-mail sign-in, which waits for the backend, the network and a closed popup.
#include <gtest/gtest.h>

#include "app/AccountsFixture.h"

namespace {

using app::accounts::BackendInit;
using testsupport::Outcome;

class RememberedSignInTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        annId = backend.auth.AddAccount("ann@example.com", "secret1", "Ann Lee", true);
    }
    int SignIns() { return backend.auth.Calls("SignInWithPassword"); }

    std::string annId;
};

TEST_F(RememberedSignInTest, AFirstStartShowsThePrivacyPolicyAndSignsNothingIn) {
    OpenAuthentication();
    EXPECT_TRUE(driver.Visible("PrivacyPopup"));
    EXPECT_TRUE(context.shell.popupOpen);
    AcceptPrivacyPolicy();
    driver.Frames(3);
    EXPECT_EQ(SignIns(), 0);
    EXPECT_EQ(signIn.Calls("SignInSilently"), 0);
    EXPECT_FALSE(Spinning());
}

TEST_F(RememberedSignInTest, TheEmailSignInWaitsForTheNetworkAndAClosedPopup) {
    StoreSignInRecord(SignedInType::Email, "ann@example.com", "secret1", true);
    network.reachable = false;
    OpenAuthentication();
    EXPECT_FALSE(driver.Visible("PrivacyPopup"));
    driver.Frames(5);
    EXPECT_EQ(SignIns(), 0) << "offline";

    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "Please check your internet connection.");

    // Back online, the shell's connection warning closes by itself and the sign-in goes on.
    network.reachable = true;
    driver.Frames(1);
    EXPECT_FALSE(PopupShown()) << "the warning has nothing left to say";
    driver.Frames(1);
    EXPECT_EQ(SignIns(), 1) << "the first frame with everything in place starts it";
    ASSERT_TRUE(ReachesScene("MainScene"));
    EXPECT_EQ(SignIns(), 1);
    EXPECT_EQ(player.account.userId, annId);
    EXPECT_EQ(player.account.displayName, "Ann Lee");
    EXPECT_EQ(context.shell.user->UserId, annId);
    EXPECT_TRUE(CodeRegisteredFor("ann@example.com"));
    EXPECT_EQ(remoteConfig.FetchedForUser(), annId);
}

TEST_F(RememberedSignInTest, AStartWithoutTheBackendKeepsCheckingAndSignsInOnceItAnswers) {
    StoreSignInRecord(SignedInType::Email, "ann@example.com", "secret1", true);
    backend.status = platform::DependencyStatus::UnavailableOther;  // the server is down
    driver.Load("AuthenticationScene");
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown() && !context.shell.checkRunning; }));
    EXPECT_EQ(PopupText(), "There's an error connecting to a server. Please try again later");

    // Retries after 0.5, 1, 2 and 4 seconds, then every 4 seconds; silent after the first failure.
    const int delaysMs[] = {500, 1000, 2000, 4000, 4000};
    for (const int delay : delaysMs) {
        const int checks = backend.Checks();
        clock.Advance(std::chrono::milliseconds(delay - 1));
        driver.Frames(2);
        EXPECT_EQ(backend.Checks(), checks) << "not before " << delay << " ms";
        clock.Advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(driver.RunUntil([&] {
            return backend.Checks() == checks + 1 && !context.shell.checkRunning;
        })) << delay;
    }
    EXPECT_EQ(log.Count('E', "Could not resolve all backend dependencies"), 1u);
    EXPECT_EQ(SignIns(), 0);

    // The server is back: the next retry succeeds, its error popup goes, and the remembered sign-in
    // starts in the first frame after.
    backend.status = platform::DependencyStatus::Available;
    clock.Advance(std::chrono::milliseconds(4000));
    ASSERT_TRUE(driver.RunUntil([&] { return context.shell.backendReady; }));
    EXPECT_FALSE(PopupShown()) << PopupText();
    EXPECT_EQ(SignIns(), 1) << "started in the frame that first saw the backend";
    ASSERT_TRUE(ReachesScene("MainScene"));
}

TEST_F(RememberedSignInTest, NothingStartsWithSilentSignInOffOrAnUnreadableRecord) {
    StoreSignInRecord(SignedInType::Email, "ann@example.com", "secret1", false);
    OpenAuthentication();
    driver.Frames(5);
    EXPECT_FALSE(driver.Visible("PrivacyPopup"));
    EXPECT_EQ(SignIns(), 0);

    // A record that cannot be read: no privacy check and no remembered sign-in, whatever the state
    // still holds from before.
    driver.Load("LoginScene");
    player.account.provider = SignedInType::Email;
    player.account.silentSignIn = true;
    storage.Put(kRecordPath, {'n', 'o', 'p', 'e'});
    OpenAuthentication();
    driver.Frames(5);
    EXPECT_FALSE(driver.Visible("PrivacyPopup"));
    EXPECT_FALSE(context.shell.popupOpen);
    EXPECT_EQ(SignIns(), 0);
    EXPECT_EQ(log.Count('E', "sign-in record"), 1u);
}

TEST_F(RememberedSignInTest, AChangedPasswordFailsSilentlyAndIsNotRetried) {
    StoreSignInRecord(SignedInType::Email, "ann@example.com", "old password", true);
    OpenAuthentication();
    ASSERT_TRUE(StartedAttemptEnds([&] { return SignIns() == 1; }));
    EXPECT_EQ(SignIns(), 1);
    driver.Frames(5);
    EXPECT_EQ(SignIns(), 1) << "at most once per screen";
    EXPECT_FALSE(PopupShown());
    EXPECT_FALSE(Spinning());
    EXPECT_EQ(Scene(), "AuthenticationScene");
    EXPECT_EQ(log.Count('E', "wrong password"), 1u);

    // The player can still sign up on the waiting screen.
    SignUp("Bo Ray", "bo@example.com", "secret2");
    EXPECT_TRUE(ReachesScene("LoginScene"));
}

TEST_F(RememberedSignInTest, AFailingStepShowsItsCodeAndTheScreenWaits) {
    StoreSignInRecord(SignedInType::Email, "ann@example.com", "secret1", true);
    app::accounts::PostSignInSequence::EndStepForTests(context, 2, StepEnd::Faulted);
    OpenAuthentication();
    ASSERT_TRUE(StartedAttemptEnds([&] { return SignIns() == 1; }));
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), ConnectionError(5));
    EXPECT_EQ(player.account.userId, annId) << "step 1's values stay";
    CloseMessagePopup();
    driver.Frames(5);
    EXPECT_EQ(SignIns(), 1);
    EXPECT_EQ(Scene(), "AuthenticationScene");
}

}  // namespace
