#include "backend/tree/PushKeys.h"

#include "backend/util/Crypto.h"

namespace backend::tree {

namespace {
constexpr char alphabet[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
}

std::string PushKeyGenerator::next(std::int64_t nowMillis) {
    std::lock_guard lock(_mutex);
    if (nowMillis > _lastMillis) {
        _lastMillis = nowMillis;
        std::string bytes = util::randomBytes(_lastRandom.size());
        for (std::size_t i = 0; i < _lastRandom.size(); ++i)
            _lastRandom[i] = static_cast<unsigned char>(bytes[i]) & 63;
    } else {
        // Same millisecond or the clock went back: stay on the last time and count up.
        std::size_t i = _lastRandom.size();
        while (i > 0 && _lastRandom[i - 1] == 63) {
            _lastRandom[i - 1] = 0;
            --i;
        }
        if (i == 0)
            ++_lastMillis;  // 64^12 keys in one millisecond: move on to the next one
        else
            ++_lastRandom[i - 1];
    }
    std::string key(20, '-');
    std::int64_t t = _lastMillis;
    for (int i = 7; i >= 0; --i) {
        key[static_cast<std::size_t>(i)] = alphabet[t % 64];
        t /= 64;
    }
    for (std::size_t i = 0; i < _lastRandom.size(); ++i)
        key[8 + i] = alphabet[_lastRandom[i]];
    return key;
}

}  // namespace backend::tree
