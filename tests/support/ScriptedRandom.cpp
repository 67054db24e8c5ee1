/*
 * Answers each draw from the front of a queue for its type, and from the seeded engine once that
 * queue is empty. Integers and floats queue separately, so their relative order is not kept. One
 * mutex guards both queues and the engine.
 */
#include "support/ScriptedRandom.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace testsupport {

void ScriptedRandom::PushInt(int32_t v) {
    std::lock_guard lock(_mutex);
    _ints.push_back(v);
}

void ScriptedRandom::PushFloat(float v) {
    std::lock_guard lock(_mutex);
    _floats.push_back(v);
}

// Counts both queues together; a test can check for 0 at its end to see that its whole script was
// used.
std::size_t ScriptedRandom::PendingScripted() const {
    std::lock_guard lock(_mutex);
    return _ints.size() + _floats.size();
}

int32_t ScriptedRandom::RangeInt(int32_t minInclusive, int32_t maxInclusive) {
    std::lock_guard lock(_mutex);
    if (!_ints.empty()) {
        const int32_t v = _ints.front();
        _ints.pop_front();
        // The expectation does not stop the call: an out-of-range value is recorded as a failure
        // and still returned.
        EXPECT_TRUE(v >= minInclusive && v <= maxInclusive)
            << "scripted " << v << " outside [" << minInclusive << ", " << maxInclusive << "]";
        return v;
    }
    return std::uniform_int_distribution<int32_t>(minInclusive, maxInclusive)(_engine);
}

float ScriptedRandom::RangeFloat(float minInclusive, float maxInclusive) {
    std::lock_guard lock(_mutex);
    if (!_floats.empty()) {
        const float v = _floats.front();
        _floats.pop_front();
        EXPECT_TRUE(v >= minInclusive && v <= maxInclusive)
            << "scripted " << v << " outside [" << minInclusive << ", " << maxInclusive << "]";
        return v;
    }
    // Closed interval: draw in [min, nextafter(max)) so max itself can come out.
    return std::uniform_real_distribution<float>(
        minInclusive, std::nextafter(maxInclusive, std::numeric_limits<float>::infinity()))(_engine);
}

}  // namespace testsupport
