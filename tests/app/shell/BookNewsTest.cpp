// What changed in the player's books without this app (an operator's correction, a payout paid or
// rejected, a friend's share collected) reaches the screen from the wallet's news: within the
// session, told once, and not again after a restart.
#include <gtest/gtest.h>

#include <chrono>

#include "app/ReferralsFixture.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/shell/Notices.h"

using app::shell::GameHandlerScript;

namespace {

using namespace std::chrono_literals;
using app::services::CoinServer;
using app::shell::Notices;

class BookNewsTest : public BackendScreenTest {
  protected:
    void SetUp() override {
        BackendScreenTest::SetUp();
        BackendReady();
        context.shell.user = std::make_shared<const platform::UserRecord>(
            platform::UserRecord{"uid-ann", "ann@example.com", "Ann Lee", true});
    }

    // Lets the minute pass after which the app asks for the news, and the answer arrive.
    void NextCheck() {
        const int before = economy.Answered("wallet");
        clock.Advance(std::chrono::seconds(static_cast<int>(Notices::kCheckSeconds) + 1));
        driver.Frames(1);
        ASSERT_TRUE(driver.RunUntil(
            [&] { return economy.Answered("wallet") > before && context.coins.PendingCalls() == 0; }));
        driver.Frames(2);
    }
};

TEST_F(BookNewsTest, APaidAndARejectedPayoutAndCorrectionsAreToldOnceAcrossARestart) {
    auto w = economy.wallet();
    w.adsWatched = 5;
    economy.SetWallet(w);
    economy.SetBalance(12000);
    economy.SetSupportContact("help@payouts.example");
    ASSERT_TRUE(Finish(context.coins.SyncWallet()));
    Open("WithdrawScene");
    NextCheck();
    EXPECT_TRUE(context.notices.All().empty()) << "the first answer only says where the books stand";
    EXPECT_EQ(context.settings.supportContact, "help@payouts.example") << "the server's address";

    ASSERT_TRUE(driver.Type("EmailInputField", "pay@example.com"));
    ASSERT_TRUE(driver.Type("EmailConfirmField", "pay@example.com"));
    ASSERT_TRUE(driver.Press("WithdrawButton"));
    ASSERT_TRUE(driver.Press("PopupWithCancelOkButton"));
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown() && !GameHandlerScript::isSpinning(); }));
    EXPECT_NE(PopupText().find("please contact help@payouts.example"), std::string::npos) << PopupText();
    CloseMessagePopup();

    Open("MainScene");
    economy.MarkPaid(0, "TX-9");
    clock.Advance(1s);
    economy.SetBalance(700);  // an operator's correction
    NextCheck();
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "Support added 700 coins");
    EXPECT_EQ(player.wallet.balance, 700) << "the top bar follows";
    ASSERT_EQ(context.notices.All().size(), 3u);
    EXPECT_EQ(context.notices.All()[0], "Support added 700 coins");
    EXPECT_EQ(context.notices.All()[1], "Cashout paid: 12,000 coins, \u20ac1.20, reference TX-9");
    EXPECT_EQ(context.notices.All()[2].rfind("Cashout granted: 12,000 coins", 0), 0u)
        << context.notices.All()[2];
    CloseMessagePopup();
    NextCheck();
    EXPECT_EQ(context.notices.All().size(), 3u) << "told once";
    EXPECT_FALSE(PopupShown());

    // The app starts again; meanwhile support corrected the balance twice, another device cashed
    // out, and that payout was rejected. A new run reads the marks from the file again.
    context.notices = app::shell::Notices{};
    ASSERT_TRUE(storage.Get("/data/rewards/notices.json").has_value());
    economy.SetWaitingDays(0);
    economy.SetBalance(20500);
    economy.SetBalance(20000);
    w = economy.wallet();
    w.adsWatched = 3;
    economy.SetWallet(w);
    auto other = backend.functions.Call("getsmth", {{"coins", int64_t{20000}},
                                                    {"email", std::string("pay@example.com")},
                                                    {"adswatched", int64_t{3}},
                                                    {"extracoins", int64_t{0}},
                                                    {"op", std::string("other-device-1")}});
    ASSERT_TRUE(driver.RunUntil([&] { return other.IsDone(); }));
    economy.Reject(1, "provider-refused");
    Open("MainScene");
    NextCheck();
    ASSERT_EQ(context.notices.All().size(), 3u);
    EXPECT_EQ(context.notices.All()[0], "Cashout rejected: 20,000 coins are back in your balance");
    EXPECT_EQ(context.notices.All()[1], "Support removed 500 coins");
    EXPECT_EQ(context.notices.All()[2], "Support added 19,800 coins");
    EXPECT_EQ(player.wallet.balance, 20000);
}

TEST_F(BookNewsTest, AFriendsShareIsAnnouncedOnceWhicheverDeviceCollectedIt) {
    Open("MainScene");
    NextCheck();
    economy.AddShare(25);
    for (int i = 0; i < 5 && !PopupShown(); ++i)
        NextCheck();  // the collection comes within 5 minutes
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You got 25 bonus coins from your referrals!");
    CloseMessagePopup();
    NextCheck();
    NextCheck();
    EXPECT_FALSE(PopupShown());
    ASSERT_EQ(context.notices.All().size(), 1u);
    EXPECT_EQ(context.notices.All()[0], "A friend's share: 25 bonus coins");

    // Collected by the player's other device: this one hears of it from the news.
    economy.AddShare(40);
    auto other = backend.functions.Call("collectReferrals", {{"op", std::string("other-device-1")}});
    ASSERT_TRUE(driver.RunUntil([&] { return other.IsDone(); }));
    NextCheck();
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You got 40 bonus coins from your referrals!");
    EXPECT_EQ(player.wallet.balance, 65);
}

}  // namespace
