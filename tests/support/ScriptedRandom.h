// A random source that answers scripted values first, then seeded uniform draws.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <random>

#include "platform/Random.h"

namespace testsupport {

class ScriptedRandom : public platform::Random {
  public:
    explicit ScriptedRandom(uint32_t seed = 12345) : _engine(seed) {}

    // Queues answers for the next RangeInt / RangeFloat calls, in order. A scripted value outside the
    // asked range fails the test, so a script that no longer fits the code is noticed.
    void PushInt(int32_t v);
    void PushFloat(float v);
    std::size_t PendingScripted() const;

    int32_t RangeInt(int32_t minInclusive, int32_t maxInclusive) override;
    float RangeFloat(float minInclusive, float maxInclusive) override;

  private:
    mutable std::mutex _mutex;
    std::deque<int32_t> _ints;
    std::deque<float> _floats;
    std::mt19937 _engine;
};

}  // namespace testsupport
