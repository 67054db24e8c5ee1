// The notices behind the top bar's badge: fed by what happened to the player's coins, newest first,
// a few kept, the badge counting the unread until the list is opened.
#include <gtest/gtest.h>

#include <chrono>

#include "app/ScreenFixture.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/shell/Announcements.h"
#include "app/shell/Notices.h"

namespace {

using namespace std::chrono_literals;
using app::shell::Notices;
using app::shell::NoticesPanel;

class NoticesTest : public ScreenTest {};

TEST_F(NoticesTest, AFriendsShareAndAPowerupEndingSoonArriveBehindTheBadge) {
    Open("MainScene");
    driver.Frames(1);
    EXPECT_EQ(driver.Label("NoticesButton"), NoticesPanel::BadgeLabel(0));

    context.announcements.AddReferralCoins(25);
    driver.Frames(1);
    // The announced share also opens a message popup, which has to go before the badge can be
    // pressed later on.
    CloseMessagePopup();
    player.wallet.powerup = app::models::PowerupType::Multiplier20;
    player.wallet.multiplier = 2.0f;
    // 400 seconds is 6:40, outside the 5-minute limit. The 120 seconds below leave 280, which is
    // inside it.
    player.wallet.powerupEnds = clock.LocalNow().AddSeconds(400);
    driver.Frames(1);
    EXPECT_EQ(context.notices.Unread(), 1u) << "not yet within 5 minutes";
    clock.Advance(120s);
    // Several frames pass inside the limit, so a notice added on each frame would push the count
    // above 2.
    driver.Frames(3);
    EXPECT_EQ(context.notices.Unread(), 2u) << "once for this powerup";
    EXPECT_EQ(driver.Label("NoticesButton"), NoticesPanel::BadgeLabel(2));

    ASSERT_TRUE(driver.Press("NoticesButton"));
    EXPECT_TRUE(driver.Visible("NoticesPanel"));
    EXPECT_EQ(driver.Text("Notice0"), "Your x2 powerup ends within 5 minutes") << "newest first";
    EXPECT_EQ(driver.Text("Notice1"), "A friend's share: 25 bonus coins");
    // Only two notices exist, so the third row is empty.
    EXPECT_EQ(driver.Text("Notice2"), "");
    ASSERT_TRUE(driver.Press("NoticesCloseButton"));
    // The badge is brought up to date by a frame, so one has to run before its label is read.
    driver.Frames(1);
    EXPECT_EQ(driver.Label("NoticesButton"), NoticesPanel::BadgeLabel(0)) << "read";
    EXPECT_FALSE(context.shell.popupOpen);
}

TEST_F(NoticesTest, OnlyTheLatestFewAreKept) {
    for (int i = 0; i < 10; ++i)
        context.notices.Add("notice " + std::to_string(i));
    ASSERT_EQ(context.notices.All().size(), Notices::kKept);
    EXPECT_EQ(context.notices.All().front(), "notice 9");
    // All ten were unread, but the count does not exceed what is kept: notices pushed out of the
    // list no longer count.
    EXPECT_EQ(context.notices.Unread(), Notices::kKept);
    EXPECT_EQ(NoticesPanel::BadgeLabel(3), "\u2709 3");
}

}  // namespace
