/*
 * Maps each scene name to the function that builds it and hands the table to the engine entry by
 * entry, so a screen left out of the table gets no builder registered here.
 */
#include "app/layouts/Layouts.h"

namespace {

struct SceneEntry {
    const char* name;
    void (*build)(engine::Scene&);
};

// One line per screen, each built by its own layout file.
const SceneEntry kScenes[] = {
    {"MainScene", &BuildMainScene},         {"HighLowScene", &BuildHighLowScene},
    {"PowerupScene", &BuildPowerupScene},   {"AuthenticationScene", &BuildAuthenticationScene},
    {"LoginScene", &BuildLoginScene},       {"ReferrerScene", &BuildReferrerScene},
    {"WithdrawScene", &BuildWithdrawScene},
};

}  // namespace

void RegisterAllScenes(engine::Engine& engine) {
    for (const SceneEntry& entry : kScenes)
        engine.RegisterScene(entry.name, entry.build);
}
