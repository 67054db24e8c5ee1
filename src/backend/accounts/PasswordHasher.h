// argon2id password hashes in the standard encoded form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"),
// which carries its own parameters, so raising the settings never locks old accounts out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "backend/ServiceConfig.h"

namespace backend::accounts {

// Safe to share between threads; at most settings.maxConcurrent hashes run at once, the others wait
// their turn, so that the memory all of them take together stays bounded.
class PasswordHasher {
  public:
    explicit PasswordHasher(Argon2Settings settings);

    // A place in the bounded queue of the players' password checks (sign-ins and sign-ups), taken
    // before anything is counted for the attempt: at most maxConcurrent + maxWaiting are held at
    // once, so a burst of sign-ins cannot tie up the threads every other call needs. Beyond that,
    // ServiceError(TooManyRequests) at once, with a second to wait.
    class Place {
      public:
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

      private:
        friend class PasswordHasher;
        explicit Place(const PasswordHasher& h) : _h(h) {}
        const PasswordHasher& _h;
    };
    Place reserve() const;

    std::string hash(const std::string& password) const;
    bool verify(const std::string& encoded, const std::string& password) const;
    // True when `encoded` was made with other parameters than the current settings.
    bool needsRehash(const std::string& encoded) const;

  private:
    class Turn;

    Argon2Settings _settings;
    int _maxConcurrent;
    mutable std::mutex _mutex;
    mutable std::condition_variable _free;
    mutable int _running = 0;  // guarded by _mutex
    int _maxPlaces;
    mutable std::atomic<int> _places{0};
};

}  // namespace backend::accounts
