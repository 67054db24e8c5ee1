// Screen tests of the sign-in screens: the backend screen fixture plus the account sign-in plugin and
// the key store, and the steps a player takes on "AuthenticationScene" and "LoginScene".
#pragma once

#include <functional>
#include <string>

#include "app/ReferralsFixture.h"
#include "app/accounts/PostSignInSequence.h"

class AccountsTest : public BackendScreenTest {
  protected:
    using SignedInType = app::models::SignedInType;
    using StepEnd = app::accounts::StepEnd;

    static constexpr const char* kRecordPath = "/data/rewards/signin.klmn";
    static constexpr const char* kEstablishing =
        "There was an error while establishing connection. Please try again later";

    void SetUp() override {
        BackendScreenTest::SetUp();
        // The sign-in screens start from a fresh run: nobody is signed in yet.
        player.account.userId = "testID";
        player.account.email = "";
    }

    void installPlatform() override { Install(kAllServices); }

    // Opens the authentication screen and waits for its backend start-up (each creation checks
    // again; waiting for this check keeps its reply from outliving the test).
    void OpenAuthentication() {
        context.shell.backendReady = false;
        driver.Load("AuthenticationScene");
        ASSERT_TRUE(driver.RunUntil([&] { return context.shell.backendReady; }));
    }
    // Opens the login screen with the backend ready, as after the authentication screen.
    void OpenLogin() {
        BackendReady();
        driver.Load("LoginScene");
        driver.Frames(1);
    }
    // Closes the privacy policy popup of a first start.
    void AcceptPrivacyPolicy() { ASSERT_TRUE(driver.Press("PrivacyAcceptButton")); }

    void SignUp(const std::string& fullName, const std::string& email, const std::string& password) {
        ASSERT_TRUE(driver.Type("FullNameInput", fullName));
        ASSERT_TRUE(driver.Type("EmailInput", email));
        ASSERT_TRUE(driver.Type("PasswordInput", password));
        ASSERT_TRUE(driver.Press("SignUpButton"));
    }
    void LogIn(const std::string& email, const std::string& password) {
        ASSERT_TRUE(driver.Type("EmailInput", email));
        ASSERT_TRUE(driver.Type("PasswordInput", password));
        ASSERT_TRUE(driver.Press("LoginButton"));
    }

    bool Spinning() { return app::shell::GameHandlerScript::isSpinning(); }
    std::string Scene() { return driver->CurrentSceneName(); }
    bool ReachesScene(const std::string& name) {
        return driver.RunUntil([&] { return Scene() == name; });
    }
    // Runs frames until the running attempt has stopped the indicator, plus one for its popup.
    bool AttemptEnds() {
        const bool ended = driver.RunUntil([&] { return !Spinning(); });
        driver.Frames(1);
        return ended;
    }

    // For attempts the screen starts by itself: waits until `started` holds, then for the end.
    bool StartedAttemptEnds(const std::function<bool()>& started) {
        return driver.RunUntil(started) && AttemptEnds();
    }

    // A sign-in record as an earlier run left it; the state goes back to its start values.
    void StoreSignInRecord(SignedInType provider, const std::string& email, const std::string& password,
                           bool silent) {
        player.account.provider = provider;
        player.account.email = email;
        player.account.password = password;
        player.account.silentSignIn = silent;
        context.saves.SaveSignInData();
        player = {};
    }
    std::string RecordBytes() {
        auto bytes = storage.Get(kRecordPath);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    // The player's own code is registered under "Codes" with the account's address.
    bool CodeRegisteredFor(const std::string& email) {
        const std::string code = player.referralCode;
        const auto value = database.ValueAt("Codes/" + code + "/Email");
        return code != "ABC123" && value && platform::ScalarText(*value) == email;
    }

    static std::string ConnectionError(int code) {
        return app::accounts::PostSignInSequence::ConnectionError(code);
    }
};
