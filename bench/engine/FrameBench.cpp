// One frame over a screen-sized scene: ~200 nodes, a quarter of them hidden, a per-frame script on
// every fourth node, labels and buttons on the rest.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/Engine.h"

namespace {

// Builds a synthetic scene and times two things on it: running a frame and looking a node up by
// name. Ticker is the cheapest useful per-frame script, so the frame figure shows mostly the
// engine's own work.
struct Ticker : engine::Component {
    int frames = 0;
    void OnFrame() override { ++frames; }
};

void buildScene(engine::Scene& scene, int groups) {
    // Each group adds 5 nodes, itself and four items: a Ticker, a Button and two Texts.
    for (int g = 0; g < groups; ++g) {
        auto& group = scene.root().AddChild("group" + std::to_string(g), {0, float(g) * 40, 720, 40});
        group.AddComponent<engine::Panel>();
        for (int i = 0; i < 4; ++i) {
            auto& item = group.AddChild("item" + std::to_string(g) + "_" + std::to_string(i),
                                        {float(i) * 180, float(g) * 40, 180, 40});
            if (i == 0)
                item.AddComponent<Ticker>();
            if (i == 1)
                item.AddComponent<engine::Button>();
            if (i >= 2)
                item.AddComponent<engine::Text>()->text = "label";
        }
        // Hides groups 3, 7, up to 39: 10 of 40, and with their items 50 of the 200 nodes.
        if (g % 4 == 3)
            group.SetActive(false);
    }
}

void BM_Frame200Nodes(benchmark::State& state) {
    engine::Engine engine;
    engine.RegisterScene("Bench", [](engine::Scene& s) { buildScene(s, 40); });  // 40 * 5 = 200 nodes
    engine.LoadScene("Bench");
    // One frame ahead of the loop keeps first-frame work out of the timing.
    engine.RunFrame(1.0 / 30);
    for (auto _ : state)
        engine.RunFrame(1.0 / 30);
    // Written by hand, so it must change along with the group count above.
    state.counters["nodes"] = 200;
}
BENCHMARK(BM_Frame200Nodes);

void BM_FindNode200Nodes(benchmark::State& state) {
    engine::Engine engine;
    engine.RegisterScene("Bench", [](engine::Scene& s) { buildScene(s, 40); });
    engine.LoadScene("Bench");
    engine.RunFrame(1.0 / 30);
    // The last node added; its group 39 is one of the hidden ones, as 39 % 4 is 3.
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.CurrentScene()->FindNode("item39_3"));
}
BENCHMARK(BM_FindNode200Nodes);

}  // namespace

BENCHMARK_MAIN();
