// The app's sounds: a win, a loss and a purchase ask the engine for their sound; the sound switch of
// the account panel turns them off, and the choice is remembered on the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ScreenFixture.h"
#include "app/shell/AccountMenuScript.h"
#include "app/shell/GameSettingsScript.h"
#include "app/shell/Sounds.h"

namespace {

class SoundTest : public ScreenTest {
  protected:
    std::vector<std::string> sounds() { return driver.engine().TakeSounds(); }
};

TEST_F(SoundTest, TheSwitchTurnsSoundsOffAndTheDeviceRemembersIt) {
    Open("MainScene");
    sounds();
    app::shell::PlaySound(app::shell::Sounds::kWin);
    EXPECT_EQ(sounds(), (std::vector<std::string>{"win"}));

    ASSERT_TRUE(driver.Press("AccountButton"));
    EXPECT_EQ(driver.Label("SoundButton"), "Sound: on");
    ASSERT_TRUE(driver.Press("SoundButton"));
    EXPECT_EQ(driver.Label("SoundButton"), "Sound: off");
    app::shell::PlaySound(app::shell::Sounds::kWin);
    EXPECT_TRUE(sounds().empty());

    // Another start of the app on this device reads the switch from its settings file.
    const auto file = storage.Get(paths.PersistentDataPath() + "/settings.json");
    ASSERT_TRUE(file.has_value());
    context.device = app::shell::DeviceSettings{};
    EXPECT_TRUE(context.device.SoundMuted());
    Open("MainScene");
    ASSERT_TRUE(driver.Press("AccountButton"));
    EXPECT_EQ(driver.Label("SoundButton"), "Sound: off");
    ASSERT_TRUE(driver.Press("SoundButton"));
    context.device = app::shell::DeviceSettings{};
    EXPECT_FALSE(context.device.SoundMuted());
}

TEST_F(SoundTest, AnUnreadableSettingsFileGivesTheDefaultsAndIsMendedByTheNextChange) {
    const std::string path = paths.PersistentDataPath() + "/settings.json";
    for (const std::string bad : {"{not json", "[1,2]", R"({"soundMuted":"yes"})"}) {
        storage.ReplaceAtomically(path, std::vector<uint8_t>(bad.begin(), bad.end()));
        context.device = app::shell::DeviceSettings{};
        EXPECT_FALSE(context.device.SoundMuted()) << bad;
    }
    context.device.SetSoundMuted(true);
    context.device = app::shell::DeviceSettings{};
    EXPECT_TRUE(context.device.SoundMuted());
}

TEST_F(SoundTest, TheEngineKeepsOnlyTheLatestSoundsForAFrontendThatNeverTakesThem) {
    Open("MainScene");
    sounds();
    for (int i = 0; i < 20; ++i)
        driver.engine().PlaySound(std::to_string(i));
    const auto kept = sounds();
    ASSERT_EQ(kept.size(), engine::Engine::kKeptSounds);
    EXPECT_EQ(kept.back(), "19");
}

}  // namespace
