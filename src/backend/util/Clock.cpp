/*
 * Reads the system's wall clock in whole milliseconds, which may step back when it is adjusted.
 */
#include "backend/util/Clock.h"

#include <chrono>

namespace backend::util {

Clock systemClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

}  // namespace backend::util
