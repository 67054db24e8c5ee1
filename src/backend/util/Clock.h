// The service's wall clock, replaceable by tests.
#pragma once

#include <cstdint>
#include <functional>

namespace backend::util {

using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch

Clock systemClock();

}  // namespace backend::util
