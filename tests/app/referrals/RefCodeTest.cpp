// Referral code entry on "ReferrerScene": the refusals in their order (the app's own checks, then the
// server's), the code the server registers and its bonus, a failed call, and presses while one runs.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/ReferralsFixture.h"
#include "app/shell/LoadingCircleScript.h"

using app::shell::GameHandlerScript;

namespace {

using testsupport::Outcome;

class RefCodeTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        player.referralCode = "OWNME1";
        economy.AddCode("FRIEND");  // NOMAIL has a node but no address: no code to the server
        economy.SetOwnCode("MINE22");
        Open("ReferrerScene");
    }

    // Types the entry, presses confirm and waits for the popup that ends the run.
    std::string Enter(const std::string& entry) {
        if (PopupShown())
            CloseMessagePopup();
        EXPECT_TRUE(driver.Type("CodeInputField", entry));
        EXPECT_TRUE(driver.Press("ConfirmCodeButton"));
        EXPECT_TRUE(driver.RunUntil([&] { return PopupShown(); })) << entry;
        return PopupText();
    }
};

TEST_F(RefCodeTest, RefusalsComeInOrderAndOnlyWellFormedEntriesReachTheServer) {
    EXPECT_EQ(driver.Text("CodeText"), "OWNME1");
    struct Case {
        const char* entry;
        const char* referrer;
        std::string message;
        int calls;  // code entries the server sees
    };
    const Case cases[] = {
        {"", "", "Please enter the code", 0},
        {"ownMe1", "", "You cannot use your own code.", 0},
        {"NOSUCH", "FRIEND", "You have already entered a referral code.", 0},
        {"ab/c.1", "", "There's no user with AB/C.1 code", 0},
        {"   ", "", "Please enter the code", 0},  // spaces around a code are not part of it
        {"nosuch", "", "There's no user with NOSUCH code", 1},
        {"NOMAIL", "", "There's no user with NOMAIL code", 1},
        // The server knows what this device does not: the player's code on another device.
        {"MINE22", "", "You cannot use your own code.", 1},
    };
    for (const auto& c : cases) {
        player.referrerCode = c.referrer;
        const int before = economy.Calls("enterReferralCode");
        EXPECT_EQ(Enter(c.entry), c.message) << c.entry;
        EXPECT_EQ(PopupPicture(), app::shell::kErrorPicture);
        EXPECT_EQ(PopupFontSize(), 30);
        EXPECT_EQ(economy.Calls("enterReferralCode") - before, c.calls) << c.entry;
        EXPECT_FALSE(GameHandlerScript::isSpinning());
        EXPECT_EQ(player.wallet.balance, 0);
    }
    EXPECT_TRUE(economy.Entries().empty());
}

TEST_F(RefCodeTest, AnAcceptedCodeIsRegisteredByTheServerWhichPaysTheBonus) {
    economy.SetBalance(40);
    player.wallet.balance = 40;
    EXPECT_EQ(Enter("friend"), "You got 500 bonus coins!");
    EXPECT_EQ(PopupPicture(), app::shell::kSuccessPicture);
    EXPECT_EQ(player.referrerCode, "FRIEND");
    EXPECT_EQ(economy.wallet().referrerCode, "FRIEND");
    EXPECT_EQ(player.wallet.balance, 540);
    EXPECT_FALSE(GameHandlerScript::isSpinning());
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BalanceText"), "540");

    // Once for good: a new device (the record forgot the referrer) is told so by the server.
    player.referrerCode = "";
    EXPECT_EQ(Enter("FRIEND"), "You have already entered a referral code.");
    EXPECT_EQ(player.wallet.balance, 540);
    EXPECT_EQ(economy.wallet().balance, 540);
}

TEST_F(RefCodeTest, PressesWhileTheServerIsAskedAreHeldOffAndAFailedCallSaysSo) {
    economy.Hold("enterReferralCode");
    ASSERT_TRUE(driver.Type("CodeInputField", "FRIEND"));
    ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
    driver.Frames(2);
    EXPECT_TRUE(GameHandlerScript::isSpinning());
    // The loading shade blocks taps; a press routed past it is still held off.
    ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return economy.Calls("enterReferralCode") == 1; }));
    driver.Frames(2);
    EXPECT_EQ(backend.functions.Calls().size(), 1u);
    economy.Release("enterReferralCode");
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
    driver.Frames(5);
    EXPECT_EQ(player.wallet.balance, 500) << "one bonus, however often it was pressed";

    player.referrerCode = "";
    backend.functions.Script(Outcome::Fault, "no connection");
    EXPECT_EQ(Enter("OTHER1"), "There's an error connecting to a server. Please try again later");
    EXPECT_FALSE(GameHandlerScript::isSpinning());
    EXPECT_EQ(player.referrerCode, "");
    EXPECT_EQ(player.wallet.balance, 500);
}

TEST_F(RefCodeTest, APastedCodeIsTrimmedAndReadInAnyCase) {
    EXPECT_EQ(Enter("  friend \n"), "You got 500 bonus coins!");
    EXPECT_EQ(player.referrerCode, "FRIEND");
}

TEST_F(RefCodeTest, CopyPutsTheCodeOnTheClipboardAndShareAReadyMessage) {
    ASSERT_TRUE(driver.Press("CopyCodeButton"));
    EXPECT_EQ(driver.engine().lastCopied(), "OWNME1");
    EXPECT_EQ(PopupText(), "Your code OWNME1 is copied: paste it into a message to a friend.");
    CloseMessagePopup();
    ASSERT_TRUE(driver.Press("ShareCodeButton"));
    const std::string message =
        "Join me on Rewards and get 500 bonus coins: after you sign up, open Referrals and enter my code "
        "OWNME1.";
    EXPECT_EQ(driver.engine().lastCopied(), message);
    EXPECT_EQ(PopupText(), "This message is copied, ready to send:\n\n" + message);
    EXPECT_EQ(economy.Calls("enterReferralCode"), 0) << "sharing asks the server nothing";
}

TEST_F(RefCodeTest, FriendsShowsWhoEnteredTheCodeFromTheServerOrThatNoOneHasYet) {
    ASSERT_TRUE(driver.Press("FriendsButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
    EXPECT_EQ(economy.Calls("referralFriends"), 1);
    EXPECT_EQ(PopupText(),
              "No friend has entered your code yet. Share it: a friend who enters it gets bonus "
              "coins, and you get a share of what they earn once they have watched 15 ads.");
    CloseMessagePopup();

    economy.AddFriend("", 0, 40, 300);                            // before joins were dated
    economy.AddFriend("<b>Ann</b>", 1767225600000 + 5000, 7, 0);  // 2026-01-01, newest
    ASSERT_TRUE(driver.Press("FriendsButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
    EXPECT_EQ(PopupText(),
              "Friends who entered your code:\n"
              "\n<b>Ann</b> · joined 2026-01-01 · 7/15 ads · 0 coins to you"
              "\nA friend · joined earlier · 15/15 ads · 300 coins to you");
}

}  // namespace

namespace {

TEST_F(RefCodeTest, AFriendsShareIsCollectedAndAnnouncedDuringPlay) {
    Open("MainScene");
    context.shell.user = std::make_shared<const platform::UserRecord>(
        platform::UserRecord{"uid-ann", "ann@example.com", "Ann Lee", true});
    driver.Frames(1);
    economy.AddShare(25);  // a referred friend earned meanwhile
    const int before = economy.Calls("collectReferrals");
    clock.Advance(std::chrono::minutes(4));
    driver.Frames(1);
    EXPECT_EQ(economy.Calls("collectReferrals"), before) << "not every frame";
    clock.Advance(std::chrono::minutes(1));
    driver.Frames(1);
    // The announcement and the wallet of the reply reach the screen each in their own time.
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown() && player.wallet.balance == 25; }));
    EXPECT_EQ(economy.Calls("collectReferrals"), before + 1);
    EXPECT_EQ(PopupText(), "You got 25 bonus coins from your referrals!");
}

}  // namespace
