#include "app/Scenes.h"

#include "app/records/RecordsScreens.h"
#include "app/surveys/SurveyButtonLayout.h"

using app::accounts::BuildAuthenticationScene;
using app::accounts::BuildLoginScene;
using app::cashout::BuildWithdrawScene;
using app::highlow::BuildHighLowScene;
using app::powerups::BuildPowerupScene;
using app::records::AddRecordsButtons;
using app::records::BuildDrawsScene;
using app::records::BuildHistoryScene;
using app::records::BuildOddsScene;
using app::records::BuildPayoutsScene;
using app::referrals::BuildReferrerScene;
using app::wheel::BuildMainScene;

namespace app {

namespace {

struct SceneEntry {
    const char* name;
    void (*build)(engine::Scene&);
};

// One line per screen, each built by its feature's layout file.
const SceneEntry kScenes[] = {
    {"MainScene", &BuildMainSceneWithSurveys},
    {"HighLowScene", &BuildHighLowScene},
    {"PowerupScene", &BuildPowerupScene},
    {"AuthenticationScene", &BuildAuthenticationScene},
    {"LoginScene", &BuildLoginScene},
    {"ReferrerScene", &BuildReferrerScene},
    {"WithdrawScene", &BuildWithdrawSceneWithRecords},
    {"PayoutsScene", &BuildPayoutsScene},
    {"HistoryScene", &BuildHistoryScene},
    {"OddsScene", &BuildOddsScene},
    {"DrawsScene", &BuildDrawsScene},
};

}  // namespace

void BuildMainSceneWithSurveys(engine::Scene& scene) {
    BuildMainScene(scene);
    if (engine::Node* content = scene.FindNode("Content"))
        app::surveys::AddSurveyButton(*content, {440, 1050, 240, 90});
}

// The cashout screen leads to the player's records, below its own controls.
void BuildWithdrawSceneWithRecords(engine::Scene& scene) {
    BuildWithdrawScene(scene);
    if (engine::Node* content = scene.FindNode("Content"))
        AddRecordsButtons(scene, *content, 960);
}

// A screen missing from kScenes is not registered here, so a new one needs its own row.
void RegisterAllScenes(engine::Engine& engine) {
    for (const SceneEntry& entry : kScenes)
        engine.RegisterScene(entry.name, entry.build);
}

}  // namespace app
