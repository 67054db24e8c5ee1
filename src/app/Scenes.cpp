/*
 * Keeps one table that pairs scene names with build functions and registers each pair with the
 * engine; two of the builders add another feature's buttons to a finished base screen.
 */
#include "app/Scenes.h"

#include "app/records/RecordsScreens.h"
#include "app/surveys/SurveyButtonLayout.h"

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
    // The base layout has to be built first, because this lookup finds the "Content" node it made;
    // without that node the screen comes up with no survey button.
    if (engine::Node* content = scene.FindNode("Content"))
        Layouts::AddSurveyButton(*content, {440, 1050, 240, 90});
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
