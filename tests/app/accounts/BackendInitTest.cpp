// Backend start-up on a screen that carries it: the handles and the flag after a good check, the
// popup and log line after a bad one, and what a second check leaves.
#include <string>

#include <gtest/gtest.h>

#include "app/ReferralsFixture.h"
#include "app/accounts/BackendInit.h"
#include "app/shell/ShellLayout.h"

namespace {

using platform::DependencyStatus;
using testsupport::Outcome;

class BackendInitTest : public BackendScreenTest {
  protected:
    void registerScenes() override {
        driver.Register("StartScene", [](engine::Scene& scene) {
            app::shell::ShellOptions options;
            options.navigation = false;
            options.ads = false;
            auto shell = app::shell::AddShell(scene, options);
            shell.content->AddChild("BackendInit").AddComponent<app::accounts::BackendInit>();
        });
    }
    // Opens the screen and waits until its check has been answered.
    void OpenAndCheck() {
        const int checks = backend.Checks();
        Open("StartScene");
        EXPECT_EQ(backend.Checks(), checks + 1);
    }
};

TEST_F(BackendInitTest, AGoodCheckFillsTheHandlesAndThenRaisesTheFlag) {
    const platform::User user =
        std::make_shared<platform::UserRecord>(platform::UserRecord{"u1", "a@b.c", "A", true});
    context.shell.user = user;
    OpenAndCheck();
    ASSERT_TRUE(driver.RunUntil([&] { return context.shell.backendReady; }));
    EXPECT_EQ(context.shell.backendApp, &backend);
    EXPECT_EQ(context.shell.auth, &backend.auth);
    EXPECT_EQ(context.shell.functions, &backend.functions);
    EXPECT_EQ(context.shell.user, user) << "the signed-in user is not the start-up's";
    EXPECT_FALSE(PopupShown());

    // A later failing check leaves the earlier success in force.
    backend.status = DependencyStatus::UnavailableOther;
    OpenAndCheck();
    ASSERT_TRUE(driver.RunUntil([&] { return PopupShown(); }));
    EXPECT_TRUE(context.shell.backendReady);
}

TEST_F(BackendInitTest, EachFailureStatusShowsOnePopupAndLogsItsName) {
    for (auto status :
         {DependencyStatus::UnavailableMissingPermission, DependencyStatus::UnavailableUpdating}) {
        backend.status = status;
        const std::string name(platform::DependencyStatusName(status));
        OpenAndCheck();
        ASSERT_TRUE(driver.RunUntil([&] { return log.Count('E', name) == 1; })) << name;
        driver.Frames(2);
        ASSERT_TRUE(PopupShown());
        EXPECT_EQ(PopupText(), "There's an error connecting to a server. Please try again later");
        EXPECT_EQ(PopupPicture(), app::shell::kErrorPicture);
        EXPECT_EQ(PopupFontSize(), 30);
        EXPECT_FALSE(context.shell.backendReady);
        EXPECT_EQ(context.shell.auth, nullptr);
    }

    // A check that ends without a status shows nothing; a new screen checks again and may succeed.
    CloseMessagePopup();
    backend.ScriptCheck(Outcome::Fault, "plugin crashed");
    OpenAndCheck();
    ASSERT_TRUE(driver.RunUntil([&] { return log.Count('E', "plugin crashed") == 1; }));
    driver.Frames(2);
    EXPECT_FALSE(PopupShown());
    backend.status = DependencyStatus::Available;
    OpenAndCheck();
    EXPECT_TRUE(driver.RunUntil([&] { return context.shell.backendReady; }));
}

}  // namespace
