/*
 * Loads the settings file once into a cached value and writes both settings back at each change.
 * Getters and setters go through values(), which reads the file on the first call, so a setter
 * alters one field of what was stored and save() keeps the other. Without storage or a data path,
 * changes last only as long as the object.
 */
#include "app/shell/DeviceSettings.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace app::shell {
namespace {

std::string settingsPath() {
    const platform::Platform& p = platform::Get();
    if (p.storage == nullptr || p.paths == nullptr)
        return {};
    return p.paths->PersistentDataPath() + "/" + DeviceSettings::kSettingsFile;
}

}  // namespace

DeviceSettings::Values& DeviceSettings::values() {
    if (_loaded)
        return *_loaded;
    // The defaults go in before the read, so a failed read leaves them in place and is not tried
    // again on the next call.
    _loaded = Values{};
    const std::string path = settingsPath();
    try {
        if (!path.empty() && platform::Get().storage->Exists(path)) {
            const auto bytes = platform::Get().storage->ReadAll(path);
            // With exceptions off, bad JSON gives a discarded value that fails the is_object()
            // test. A field of the wrong type still throws and ends in the catch.
            const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (json.is_object()) {
                _loaded->soundMuted = json.value("soundMuted", false);
                _loaded->introSeen = json.value("introSeen", false);
            }
        }
    } catch (const std::exception&) {
        // Unreadable or malformed: the defaults, and the next change writes a good file.
    }
    return *_loaded;
}

void DeviceSettings::save() {
    const std::string path = settingsPath();
    if (path.empty())
        return;
    const std::string text =
        nlohmann::json{{"soundMuted", values().soundMuted}, {"introSeen", values().introSeen}}.dump();
    try {
        platform::Get().storage->ReplaceAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
    } catch (const std::exception& e) {
        if (platform::Get().log != nullptr)
            platform::Get().log->Error(std::string("cannot save the game settings: ") + e.what());
    }
}

bool DeviceSettings::SoundMuted() {
    return values().soundMuted;
}

void DeviceSettings::SetSoundMuted(bool muted) {
    values().soundMuted = muted;
    save();
}

bool DeviceSettings::IntroSeen() {
    return values().introSeen;
}

void DeviceSettings::SetIntroSeen(bool seen) {
    values().introSeen = seen;
    save();
}

}  // namespace app::shell
