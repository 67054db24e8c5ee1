// Fresh child keys that sort by creation time: 8 characters of milliseconds in an alphabet whose
// byte order is its value order, then 12 random characters. Inside one millisecond (or if the clock
// steps back) the random part counts up by one, so keys of one process are strictly increasing;
// keys of different processes differ by their random part (72 bits), and the database refuses a
// key that was ever issued before.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace backend::tree {

class PushKeyGenerator {
  public:
    std::string next(std::int64_t nowMillis);

  private:
    std::mutex _mutex;
    std::int64_t _lastMillis = -1;
    std::array<int, 12> _lastRandom{};
};

}  // namespace backend::tree
