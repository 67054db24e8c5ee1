// Desktop tests over the app's real screens: the sign-in screen fixture (every platform facility a
// screen reaches, faked) under a private X display, the services' real overlays on their own clock,
// and helpers that push key events into the window the way a keyboard does.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "adapters/ads/LocalAdNetwork.h"
#include "adapters/signin/AccountPicker.h"
#include "adapters/surveys/SurveyWall.h"
#include "app/AccountsFixture.h"
#include "frontends/desktop/DesktopFrontend.h"
#include "support/FakeIdentityClient.h"
#include "support/Xvfb.h"

class DesktopTest : public AccountsTest {
  protected:
    // Where pictures go: REWARDS_SCREENSHOT_DIR when set (to look at them or refresh docs/), else a
    // temporary folder removed at the end.
    std::filesystem::path Folder() {
        if (const char* dir = std::getenv("REWARDS_SCREENSHOT_DIR"); dir && *dir) {
            std::filesystem::create_directories(dir);
            return dir;
        }
        if (cleanup.empty()) {
            cleanup = std::filesystem::temp_directory_path() / ("desktop-" + std::to_string(getpid()));
            std::filesystem::create_directories(cleanup);
        }
        return cleanup;
    }
    bool KeepingScreenshots() const {
        const char* dir = std::getenv("REWARDS_SCREENSHOT_DIR");
        return dir != nullptr && *dir != 0;
    }

    // REWARDS_SCREENSHOT_SIZES=all keeps the pictures of every window size a test draws, not only the
    // one the docs show.
    bool KeepingEverySize() const {
        const char* sizes = std::getenv("REWARDS_SCREENSHOT_SIZES");
        return sizes != nullptr && std::string(sizes) == "all";
    }

    void TearDown() override {
        AccountsTest::TearDown();
        if (!cleanup.empty())
            std::filesystem::remove_all(cleanup);
    }

    // Key events as SDL delivers them from a keyboard, into the window's queue.
    static void PressKey(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        down.key.state = SDL_PRESSED;
        down.key.keysym.sym = key;
        down.key.keysym.mod = mod;
        SDL_PushEvent(&down);
        SDL_Event up = down;
        up.type = SDL_KEYUP;
        up.key.state = SDL_RELEASED;
        SDL_PushEvent(&up);
    }
    static void TypeText(const std::string& utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        utf8.copy(e.text.text, sizeof e.text.text - 1);
        SDL_PushEvent(&e);
    }

    testsupport::Xvfb display;
    std::filesystem::path cleanup;
};
