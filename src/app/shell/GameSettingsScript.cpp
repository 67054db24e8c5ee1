#include "app/shell/GameSettingsScript.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "engine/Engine.h"
#include "platform/Platform.h"

namespace {

struct Settings {
    bool soundMuted = false;
    bool introSeen = false;
};

std::optional<Settings> loaded;

std::string settingsPath() {
    const platform::Platform& p = platform::Get();
    if (p.storage == nullptr || p.paths == nullptr)
        return {};
    return p.paths->PersistentDataPath() + "/" + GameSettingsScript::kSettingsFile;
}

Settings& settings() {
    if (loaded)
        return *loaded;
    loaded = Settings{};
    const std::string path = settingsPath();
    try {
        if (!path.empty() && platform::Get().storage->Exists(path)) {
            const auto bytes = platform::Get().storage->ReadAll(path);
            const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (json.is_object()) {
                loaded->soundMuted = json.value("soundMuted", false);
                loaded->introSeen = json.value("introSeen", false);
            }
        }
    } catch (const std::exception&) {
        // Unreadable or malformed: the defaults, and the next change writes a good file.
    }
    return *loaded;
}

void save() {
    const std::string path = settingsPath();
    if (path.empty())
        return;
    const std::string text =
        nlohmann::json{{"soundMuted", settings().soundMuted}, {"introSeen", settings().introSeen}}.dump();
    try {
        platform::Get().storage->ReplaceAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
    } catch (const std::exception& e) {
        if (platform::Get().log != nullptr)
            platform::Get().log->Error(std::string("cannot save the game settings: ") + e.what());
    }
}

}  // namespace

void GameSettingsScript::OnCreate() {
    engine::Engine& e = engine();
    e.vSync = false;
    e.targetFrameRate = kTargetFrameRate;
}

bool GameSettingsScript::SoundMuted() {
    return settings().soundMuted;
}

void GameSettingsScript::SetSoundMuted(bool muted) {
    settings().soundMuted = muted;
    save();
}

bool GameSettingsScript::IntroSeen() {
    return settings().introSeen;
}

void GameSettingsScript::SetIntroSeen(bool seen) {
    settings().introSeen = seen;
    save();
}

void GameSettingsScript::ResetForTests() {
    loaded.reset();
}
