// A fixture for screen tests: the app's real layouts run by the engine driver over fakes of every
// platform facility a game screen reaches, with helpers to read the popup the player sees.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/AppContext.h"
#include "app/Scenes.h"
#include "app/accounts/BackendInit.h"
#include "app/models/UserData.h"
#include "app/powerups/PowerupHandlerScript.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/Notices.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/Executors.h"
#include "base/Sha256.h"
#include "platform/Platform.h"
#include "support/AppFakes.h"
#include "support/EngineDriver.h"

class ScreenTest : public ::testing::Test, protected testsupport::AppFakes {
  protected:
    using PopupType = app::enums::PopupTypeEnum::PopupType;

    void SetUp() override {
        // The crypto library sets itself up on first use and keeps a block for the thread that did it;
        // doing that here keeps it off a worker thread that is still alive when the process ends.
        (void)base::sha256("");
        player.account.email = "player@example.com";
        database.Put("HashValue", std::string("pepper"));
        installPlatform();
        driver.engine().SetContext(&context);
        registerScenes();
    }

    // A save still running would reach this test's fakes after they are gone.
    void TearDown() override {
        // So would a start-up check of a sign-in screen, reaching the fake backend.
        EXPECT_TRUE(driver.RunUntil([&] { return !context.shell.checkRunning; }));
        // And so would a function call still with the server, a save or a cashout record write.
        EXPECT_TRUE(driver.RunUntil([this] { return context.coins.PendingCalls() == 0; }));
        EXPECT_TRUE(context.Settle(std::chrono::seconds(10)));
    }

    virtual void registerScenes() { app::RegisterAllScenes(driver.engine()); }

    virtual void installPlatform() { Install(); }

    // Loads a screen and runs its first frame.
    void Open(const std::string& scene) {
        driver.Load(scene);
        driver.Frames(1);
    }

    // Runs what workers post to the main thread, without running a frame, until `cond` holds (false
    // after the deadline): for tests that count frames after a server's answer.
    bool DrainUntil(const std::function<bool()>& cond,
                    std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            base::mainQueue().Drain();
            std::this_thread::yield();
        }
        return true;
    }

    bool PopupShown() { return driver.Visible("Popup"); }
    std::string PopupText() { return driver.Text("PopupText"); }
    int PopupFontSize() { return handler().popupText->fontSize; }
    std::string PopupPicture() { return handler().PopupPanel->pictureId; }
    // Presses OK on the message popup, as the player would.
    void CloseMessagePopup() { ASSERT_TRUE(driver.Press("PopupOkButton")); }

    // The player record as the saves started so far left it; waits for them with a deadline.
    std::optional<app::models::UserData> SavedRecord() {
        EXPECT_TRUE(context.saves.WaitForPendingSaves(std::chrono::seconds(5)));
        const auto bytes = storage.Get("/data/rewards/playerdata.klmn");
        if (!bytes)
            return std::nullopt;
        return app::models::UserData::Deserialize(*bytes);
    }

    app::shell::PopupHandlerScript& handler() {
        auto popup = app::shell::GameHandlerScript::Popup();
        if (!popup)
            throw std::logic_error("the screen has no popup handler");
        return *popup;
    }

    // Made before the screens that reach it, gone after them: each test starts from a fresh state.
    app::AppContext context;
    app::models::PlayerState& player = context.player;
    EngineDriver driver;  // a member: the screen goes before the fakes (a base) it holds
};
