// The wheel's reward and angle draw, and the cost of a continuation hop to a worker and back to
// the main queue (what every backend completion that touches the screen pays).
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>

#include "app/services/AngleCalculator.h"
#include "app/services/RewardCalculator.h"
#include "base/Task.h"
#include "platform/Platform.h"

namespace {

class Mt19937Random : public platform::Random {
  public:
    int32_t RangeInt(int32_t lo, int32_t hi) override {
        return std::uniform_int_distribution<int32_t>(lo, hi)(_engine);
    }
    float RangeFloat(float lo, float hi) override {
        return std::uniform_real_distribution<float>(lo, hi)(_engine);
    }

  private:
    std::mt19937 _engine{42};
};

void BM_RewardAndAngleDraw(benchmark::State& state) {
    static Mt19937Random random;
    platform::Platform p;
    p.random = &random;
    platform::Install(p);
    app::models::Wallet wallet;
    wallet.multiplier = 1.5f;
    app::services::RewardCalculator rewards(wallet);
    app::services::AngleCalculator angles;
    for (auto _ : state) {
        const int32_t reward = rewards.CalculateReward();
        benchmark::DoNotOptimize(angles.CalculateStartAngle(reward, 1.5f));
    }
}
BENCHMARK(BM_RewardAndAngleDraw);

// Completion on the main thread -> ContinueWith on a worker -> post back -> drained by the main loop.
void BM_ContinueWithHopAndBack(benchmark::State& state) {
    base::bindMainThread();
    for (auto _ : state) {
        base::Completion<int> c;
        std::atomic<bool> back{false};
        auto t = c.GetTask().ContinueWith([&](const base::Task<int>& done) {
            const int v = done.Result();
            base::mainQueue().Post([&back, v] { back.store(v == 1, std::memory_order_release); });
            return v;
        });
        c.SetResult(1);
        while (!back.load(std::memory_order_acquire))
            base::mainQueue().Drain();
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_ContinueWithHopAndBack)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
