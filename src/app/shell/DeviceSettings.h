// The player's own game settings on this device (sound on or off, the first-run cards seen), kept in
// "settings.json" in the data directory: read on first use, written at each change; a missing or
// unreadable file gives the defaults. The app's context holds them; main thread.
#pragma once

#include <optional>

namespace app::shell {

class DeviceSettings {
  public:
    static constexpr const char* kSettingsFile = "settings.json";

    bool SoundMuted();
    void SetSoundMuted(bool muted);
    // Whether this device has seen the first-run cards.
    bool IntroSeen();
    void SetIntroSeen(bool seen);

  private:
    struct Values {
        bool soundMuted = false;
        bool introSeen = false;
    };
    Values& values();
    void save();

    std::optional<Values> _loaded;
};

}  // namespace app::shell
