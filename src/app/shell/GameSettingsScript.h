// Frame-rate settings: the games move by fixed steps per frame, so their speed follows this rate. And
// the player's own game settings on this device (sound on or off, the first-run cards seen), kept in "settings.json" in the data
// directory: read on first use, written at each change; a missing or unreadable file gives the defaults.
#pragma once

#include "engine/Component.h"

class GameSettingsScript : public engine::Component {
  public:
    static constexpr int kTargetFrameRate = 30;
    static constexpr const char* kSettingsFile = "settings.json";

    void OnCreate() override;
    bool takesTaps() const override { return false; }

    // Main thread.
    static bool SoundMuted();
    static void SetSoundMuted(bool muted);
    // Whether this device has seen the first-run cards.
    static bool IntroSeen();
    static void SetIntroSeen(bool seen);
    // Test-only: forget what was read, so the next use reads the file again.
    static void ResetForTests();
};
