// Screen tests that reach the backend: the shell's screen fixture plus an in-memory database and
// record storage behind a scriptable backend, and the remote-config and survey fakes.
#pragma once

#include <chrono>
#include <string>

#include "app/ScreenFixture.h"
#include "app/referrals/RefCodeHandler.h"
#include "app/shell/Announcements.h"
#include "app/shell/RemoteConfigScript.h"
#include "app/shell/ShellLayout.h"
#include "app/surveys/SurveyHandlerScript.h"

class BackendScreenTest : public ScreenTest {
  protected:
    using RealTimeDatabase = app::repositories::RealTimeDatabase;

    void SetUp() override {
        ScreenTest::SetUp();
        database.Put("HashValue", std::string("test-salt"));
        player.account.userId = "uid-ann";
        player.account.email = "ann@example.com";
    }

    void TearDown() override {
        // Work the test started and did not wait for must not outlive the fakes it uses.
        EXPECT_TRUE(driver.RunUntil([&] { return context.surveys.reportsRunning.load() == 0; }));
        auto collection = context.database.LastRefBonusCollection();
        if (collection.Valid()) {
            EXPECT_TRUE(driver.RunUntil([&] { return collection.IsDone(); }));
        }
        ScreenTest::TearDown();
    }

    void installPlatform() override { Install({.remoteConfig = true, .surveys = true}); }

    // What the backend start-up leaves behind once it succeeded.
    void BackendReady() {
        context.shell.backendApp = &backend;
        context.shell.auth = &backend.auth;
        context.shell.functions = &backend.functions;
        context.shell.backendReady = true;
    }

    // Runs frames until the task ends; false when it did not within the deadline.
    template <class T>
    bool Finish(const base::Task<T>& task) {
        // The wallets of its replies reach the main thread after the task itself has ended.
        const bool ended =
            driver.RunUntil([&] { return task.IsDone() && context.coins.PendingCalls() == 0; });
        base::mainQueue().Drain();  // what the task handed to the main thread before it ended
        // and what that asked of the server in turn (the news check after a collection)
        return ended && driver.RunUntil([&] { return context.coins.PendingCalls() == 0; });
    }

    // Queues the draws that make GenerateRefCode produce `code` (from the alphabet without look-alikes).
    void PushCode(const std::string& code) {
        const std::string alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
        for (char c : code)
            random.PushInt(static_cast<int32_t>(alphabet.find(c)));
    }
};
