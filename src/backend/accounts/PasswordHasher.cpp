/*
 * Makes and checks argon2id password hashes under two separate bounds. hash and verify each hold a
 * Turn for the length of the argon2 call, so callers over the limit block until one is free.
 * reserve never blocks: it refuses as soon as the places are used up. The two are not tied
 * together, so a caller that wants the bounded queue takes a Place first and keeps it alive across
 * its hash or verify call.
 */
#include "backend/accounts/PasswordHasher.h"

#include <argon2.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "backend/ServiceError.h"
#include "backend/util/Crypto.h"

namespace backend::accounts {

namespace {
constexpr std::size_t saltBytes = 16;
constexpr std::size_t hashBytes = 32;
}  // namespace

class PasswordHasher::Turn {
  public:
    explicit Turn(const PasswordHasher& h) : _h(h) {
        std::unique_lock lock(_h._mutex);
        // The predicate is tested again after each wake-up, so a spurious one cannot push _running
        // over the limit.
        _h._free.wait(lock, [&] { return _h._running < _h._maxConcurrent; });
        ++_h._running;
    }
    ~Turn() {
        {
            std::lock_guard lock(_h._mutex);
            --_h._running;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex. One finished hash frees one turn, hence one waiter.
        _h._free.notify_one();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    const PasswordHasher& _h;
};

// hardware_concurrency may answer 0, which the clamp lifts to 1. _maxPlaces is computed from
// _maxConcurrent, so that member has to stay declared before it.
PasswordHasher::PasswordHasher(Argon2Settings settings)
    : _settings(settings),
      _maxConcurrent(settings.maxConcurrent > 0
                         ? settings.maxConcurrent
                         : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u))),
      _maxPlaces(_maxConcurrent + std::max(0, settings.maxWaiting)) {}

PasswordHasher::Place PasswordHasher::reserve() const {
    // fetch_add returns the count before the addition: with 12 places, the caller that sees 12 is
    // the thirteenth and takes its addition back.
    if (_places.fetch_add(1, std::memory_order_relaxed) >= _maxPlaces) {
        _places.fetch_sub(1, std::memory_order_relaxed);
        throw ServiceError(ErrorKind::TooManyRequests,
                           "the server is busy checking other passwords: try again in a moment", 1);
    }
    return Place(*this);
}

PasswordHasher::Place::~Place() {
    _h._places.fetch_sub(1, std::memory_order_relaxed);
}

std::string PasswordHasher::hash(const std::string& password) const {
    Turn turn(*this);
    std::string salt = util::randomBytes(saltBytes);
    std::size_t length = argon2_encodedlen(_settings.timeCost, _settings.memoryKiB, _settings.parallelism,
                                           saltBytes, hashBytes, Argon2_id);
    std::string encoded(length, '\0');
    int rc =
        argon2id_hash_encoded(_settings.timeCost, _settings.memoryKiB, _settings.parallelism, password.data(),
                              password.size(), salt.data(), salt.size(), hashBytes, encoded.data(), length);
    if (rc != ARGON2_OK)
        throw ServiceError(ErrorKind::Internal,
                           fmt::format("password hashing failed: {}", argon2_error_message(rc)));
    // argon2_encodedlen counts the terminating zero, so the string is cut back to the text itself.
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    return encoded;
}

bool PasswordHasher::verify(const std::string& encoded, const std::string& password) const {
    // A hash of another form is refused here without waiting for a turn.
    if (encoded.rfind("$argon2id$", 0) != 0)
        return false;
    Turn turn(*this);
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

bool PasswordHasher::needsRehash(const std::string& encoded) const {
    std::string expected = fmt::format("$argon2id$v=19$m={},t={},p={}$", _settings.memoryKiB,
                                       _settings.timeCost, _settings.parallelism);
    return encoded.rfind(expected, 0) != 0;
}

}  // namespace backend::accounts
