// Slows down password guessing (see ThrottleSettings). Each attempt is counted against three keys
// before its password is checked: the (account, client address) pair, which gets the growing
// delays and the lockout, and the account and the client address on their own, which only have a
// much higher ceiling. Counting and checking the limits is one storage transaction, so attempts in
// parallel, at one instance or at several on one database, cannot get past a limit together.
// Refusals never block a thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "backend/ServiceConfig.h"

namespace backend::storage {
class Storage;
class Transaction;
}  // namespace backend::storage

namespace backend::accounts {

struct GuessKeys {
    std::string scope;  // names the throttle in metrics
    std::string pair;
    std::string account;
    std::string client;
};

// The keys of a guess at `account` (an address, a provider account) from `clientId`, under `scope`
// so that different services keep apart counts.
GuessKeys guessKeys(const std::string& scope, const std::string& account, const std::string& clientId);

class Throttle {
  public:
    Throttle(storage::Storage& storage, ThrottleSettings settings) : _storage(storage), _settings(settings) {}

    // Counts one attempt for `keys`, or throws ServiceError(TooManyRequests) with the time to wait,
    // counting nothing, when one of them may not try now.
    void take(const GuessKeys& keys, std::int64_t nowMillis);
    // The write take() makes, for a caller that hands it to the storage itself (in the background).
    std::function<void(storage::Transaction&)> taking(const GuessKeys& keys, std::int64_t nowMillis);
    // Throws as take() would, counting nothing: a read, so that an attempt that would be refused
    // costs no more than one before anything is started for it.
    void check(const GuessKeys& keys, std::int64_t nowMillis);
    // The attempt was right: the pair starts afresh, and the ceilings get the attempt back.
    void succeeded(const GuessKeys& keys);
    // The same inside a caller's write (a sign-in gives the attempt back where it opens its session).
    void succeededIn(storage::Transaction& tx, const GuessKeys& keys);

  private:
    void refuseIfLimited(storage::Transaction& tx, const GuessKeys& keys, std::int64_t nowMillis,
                         bool count) const;

    storage::Storage& _storage;
    ThrottleSettings _settings;
    std::atomic<unsigned> _takesSincePrune{0};
};

}  // namespace backend::accounts
