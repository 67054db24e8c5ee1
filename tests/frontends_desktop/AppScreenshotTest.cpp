// The app's real screens drawn by the desktop frontend under a private X display, checked from the
// pixels: the authentication screen is not blank, and after a spin the sector under the wheel's
// pointer carries the colour of the band the spin drew.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <stb/stb_image.h>

#include "app/ScreenFixture.h"
#include "app/wheel/WheelScript.h"
#include "app/wheel/WheelSectors.h"
#include "frontends/desktop/DesktopFrontend.h"
#include "support/FakeAccountSignIn.h"
#include "support/FakeRemoteConfig.h"
#include "support/FakeSurveyService.h"
#include "support/MemoryKeyStore.h"
#include "support/Xvfb.h"

using app::wheel::WheelScript;

namespace {

namespace fs = std::filesystem;
using RewardType = app::enums::RewardEnum::RewardType;

struct Png {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    explicit Png(const std::string& path) {
        int channels = 0;
        if (unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 4)) {
            rgba.assign(data, data + static_cast<std::size_t>(width) * height * 4);
            stbi_image_free(data);
        }
    }
    std::array<int, 3> At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // Distinct colours on a coarse grid: a blank or single-colour frame has one or two.
    std::size_t Colours() const {
        std::set<std::array<int, 3>> seen;
        for (int y = 0; y < height; y += 4) {
            for (int x = 0; x < width; x += 4)
                seen.insert(At(x, y));
        }
        return seen.size();
    }
};

class AppScreenshotTest : public ScreenTest {
  protected:
    void installPlatform() override { Install(kAllServices); }

    // Where the pictures go: REWARDS_SCREENSHOT_DIR when set (to look at them), else a temporary folder.
    fs::path Folder() {
        if (const char* dir = std::getenv("REWARDS_SCREENSHOT_DIR"); dir && *dir)
            return dir;
        const fs::path dir = fs::temp_directory_path() / ("app-screens-" + std::to_string(getpid()));
        fs::create_directories(dir);
        cleanup = dir;
        return dir;
    }
    void TearDown() override {
        ScreenTest::TearDown();
        if (!cleanup.empty())
            fs::remove_all(cleanup);
    }

    fs::path cleanup;
};

TEST_F(AppScreenshotTest, AuthenticationAndMainScreensWithTheWheelRestingOnTheDrawnBand) {
    testsupport::Xvfb display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    const fs::path folder = Folder();

    Open("AuthenticationScene");
    frontends::DesktopFrontend window(driver.engine(), {}, {}, {360, 640, "screens", false});
    ASSERT_TRUE(window.Step(1.0 / 30));
    const std::string authFile = (folder / "authentication.png").string();
    ASSERT_TRUE(window.SaveScreenshot(authFile));
    const Png auth(authFile);
    ASSERT_EQ(auth.width, 360);
    EXPECT_GT(auth.Colours(), 20u) << "the authentication screen looks blank";

    // The first start's privacy popup stays open across screens until accepted.
    ASSERT_TRUE(driver.Press("PrivacyAcceptButton"));
    Open("MainScene");
    ASSERT_TRUE(window.Step(1.0 / 30));
    auto wheel = driver.scene().FindFirst<WheelScript>();
    ASSERT_NE(wheel, nullptr);

    // One spin: the interstitial (1 of 1..9), 40 coins drawn by the server (a medium reward), start
    // window k = 2 at 60 degrees.
    random.PushInt(1);
    economy.NextSpin(40);
    random.PushInt(2);
    random.PushFloat(60.0f);
    ads.Interstitial()->SetReady(true);
    ASSERT_TRUE(driver.Tap("Wheel"));
    // The server serves the ad first.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         ads.Showing() == nullptr && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(window.Step(1.0 / 30));
    }
    ASSERT_NE(ads.Showing(), nullptr);
    ASSERT_TRUE(ads.Showing()->Close());
    for (int frame = 0; frame < 200 && (wheel->IsSpinning() || !PopupShown()); ++frame) {
        ASSERT_TRUE(window.Step(1.0 / 30));
    }
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(PopupText(), "You won 40 coins");
    CloseMessagePopup();
    ASSERT_TRUE(window.Step(1.0 / 30));

    const std::string mainFile = (folder / "main.png").string();
    ASSERT_TRUE(window.SaveScreenshot(mainFile));
    const Png main(mainFile);
    EXPECT_GT(main.Colours(), 20u);

    // The colour the wheel's picture gives the medium band.
    engine::Color medium{};
    for (const auto& sector : app::wheel::kWheelSectors) {
        if (sector.band == RewardType::MediumReward)
            medium = sector.color;
    }
    // Just inside the rim, under the pointer: the wheel's rectangle scaled by 0.5.
    const engine::Rect& r = wheel->node().rect;
    const float radius = std::min(r.width, r.height) / 2;
    const int x = static_cast<int>((r.x + r.width / 2) * 0.5f);
    const int y = static_cast<int>((r.y + r.height / 2 - radius * 0.8f) * 0.5f);
    const auto pixel = main.At(x, y);
    EXPECT_NEAR(pixel[0], medium.r, 10);
    EXPECT_NEAR(pixel[1], medium.g, 10);
    EXPECT_NEAR(pixel[2], medium.b, 10);
}

}  // namespace
