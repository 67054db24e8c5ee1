// The service's one clock for its rules, kept with the storage so that a step of one server's wall
// clock cannot bend a waiting period, a lifetime or a ledger time:
//
// - PostgreSQL: the database server's clock, which every instance on that database shares. Each
//   instance reads it at start and every few seconds after, and counts the time in between on its
//   own steady clock, so a reading costs no round trip.
// - SQLite: a clock that never runs backwards, across restarts too. The database keeps the latest
//   time handed out with the host's steady clock and boot at that moment, and a mark a little
//   ahead of it (`markLead`), which readings pass only while storing them lags (a disk that is
//   full); they are stored again about once a second while the clock is read, and at a clean stop.
//   A process started in the same boot reads the other process's clock off the steady clock: it
//   takes that time exactly when the mark was stored in the last 20 s (a server beside an
//   operator's command, a quick restart), else the later of it and the wall clock. After a reboot
//   it takes the wall clock, or the mark when the wall clock is behind the latest time handed out
//   (it went back). Then it counts elapsed time on the steady clock.
//
// Either way, a wall-clock step after start changes nothing; the time a server starts at is its
// reference (PostgreSQL's clock, or the wall clock with SQLite), so that reference must be right.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/util/Clock.h"

namespace backend::storage {

class Storage;

class StorageClock {
  public:
    static constexpr std::chrono::milliseconds markLead{2000};
    static constexpr std::chrono::milliseconds followInterval{10000};

    // Reads the reference (throws what the storage throws when it cannot) and starts the thread
    // that keeps it. `storage` must outlive the clock.
    explicit StorageClock(Storage& storage);
    ~StorageClock();
    StorageClock(const StorageClock&) = delete;
    StorageClock& operator=(const StorageClock&) = delete;

    std::int64_t now() { return _time->now(); }
    // A reader of this clock, valid while the clock lives.
    util::Clock clock() {
        return [this] { return now(); };
    }

    // The setting that holds the SQLite high-water mark.
    static constexpr const char* markSetting = "clock.highWaterMillis";

  private:
    void keep();
    void renewMark();

    Storage& _storage;
    bool _shared = false;  // the database's own clock (PostgreSQL)
    std::unique_ptr<util::SteadyTime> _time;
    std::int64_t _markUntil = 0;       // the mark stored (SQLite); the keeper's thread only
    std::int64_t _lastWallWarning = 0;  // the keeper's thread only

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;  // guarded by _mutex
    std::thread _keeper;
};

}  // namespace backend::storage
