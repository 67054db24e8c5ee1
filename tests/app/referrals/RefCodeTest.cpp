// Referral code entry on "ReferrerScene": the refusals in their order, the accepted code and its
// bonuses, a failed check, and presses while a check runs.
#include <string>

#include <gtest/gtest.h>

#include "app/ReferralsFixture.h"
#include "app/shell/LoadingCircleScript.h"

namespace {

using testsupport::Outcome;

class RefCodeTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        PlayerInfo::UserRefCode = "OWNME1";
        database.Put("Codes/FRIEND/Email", std::string("friend@example.com"));
        database.Put("Codes/NOMAIL/LastLogin", std::string("01/03/2026 12:00:00"));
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

TEST_F(RefCodeTest, RefusalsComeInOrderAndOnlyWellFormedEntriesAreLookedUp) {
    EXPECT_EQ(driver.Text("CodeText"), "OWNME1");
    struct Case {
        const char* entry;
        const char* referrer;
        std::string message;
        int reads;  // existence reads the entry causes
    };
    const Case cases[] = {
        {"", "", "Please enter the code", 0},
        {"ownMe1", "", "You cannot use your own code.", 0},
        {"NOSUCH", "FRIEND", "You have already entered a referral code.", 0},
        {"ab/c.1", "", "There's no user with AB/C.1 code", 0},
        {"   ", "", "There's no user with     code", 0},
        {"nosuch", "", "There's no user with NOSUCH code", 1},
        {"NOMAIL", "", "There's no user with NOMAIL code", 1},
    };
    for (const auto& c : cases) {
        PlayerInfo::ReferrerRefCode = c.referrer;
        const int before = database.Calls("ReadOnce");
        EXPECT_EQ(Enter(c.entry), c.message) << c.entry;
        EXPECT_EQ(PopupPicture(), Layouts::kErrorPicture);
        EXPECT_EQ(PopupFontSize(), 30);
        EXPECT_EQ(database.Calls("ReadOnce") - before, c.reads) << c.entry;
        EXPECT_FALSE(GameHandlerScript::isSpinning());
        EXPECT_EQ(PlayerInfo::Balance.get(), 0);
    }
}

TEST_F(RefCodeTest, AnAcceptedCodePaysTheBonusAndSetsUpTheReferrersShare) {
    PlayerInfo::Balance = 40;
    PlayerInfo::EarnedForRef = 7;
    EXPECT_EQ(Enter("friend"), "You got 500 bonus coins!");
    EXPECT_EQ(PopupPicture(), Layouts::kSuccessPicture);
    EXPECT_EQ(PlayerInfo::ReferrerRefCode.get(), "FRIEND");
    EXPECT_EQ(PlayerInfo::Balance.get(), 540);
    EXPECT_EQ(PlayerInfo::EarnedForRef.get(), 6007);
    EXPECT_FALSE(GameHandlerScript::isSpinning());
    driver.Frames(1);
    EXPECT_EQ(driver.Text("BalanceText"), "540");

    EXPECT_EQ(Enter("FRIEND"), "You have already entered a referral code.");
    EXPECT_EQ(PlayerInfo::Balance.get(), 540);
}

TEST_F(RefCodeTest, PressesWhileACheckRunsAreHeldOffAndAFailedCheckSaysSo) {
    database.Hold("ReadOnce");
    ASSERT_TRUE(driver.Type("CodeInputField", "FRIEND"));
    ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
    driver.Frames(2);
    EXPECT_TRUE(GameHandlerScript::isSpinning());
    // The loading shade blocks taps; a press routed past it is still held off.
    ASSERT_TRUE(driver.Press("ConfirmCodeButton"));
    driver.Frames(2);
    EXPECT_EQ(database.Calls("ReadOnce"), 1);
    database.Release("ReadOnce");
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
    driver.Frames(5);
    EXPECT_EQ(PlayerInfo::Balance.get(), 500) << "one bonus, however often it was pressed";

    PlayerInfo::ReferrerRefCode = "";
    database.Script("ReadOnce", Outcome::Fault, "no connection");
    EXPECT_EQ(Enter("FRIEND"), "There's an error connecting to a server. Please try again later");
    EXPECT_FALSE(GameHandlerScript::isSpinning());
    EXPECT_EQ(PlayerInfo::ReferrerRefCode.get(), "");
    EXPECT_EQ(PlayerInfo::Balance.get(), 500);
}

}  // namespace
