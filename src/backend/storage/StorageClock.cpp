#include "backend/storage/StorageClock.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "backend/storage/Storage.h"

namespace backend::storage {

namespace {

constexpr std::int64_t wallWarningMillis = 60'000;
constexpr std::int64_t wallWarningEveryMillis = 600'000;

// "<latest handed out> <mark>": the latest reading any process had handed out when it last stored
// them, and the mark no reading passes.
struct Marks {
    std::int64_t handedOut = 0;
    std::int64_t mark = 0;
};

Marks storedMarks(Transaction& tx) {
    Marks m;
    if (auto text = tx.setting(StorageClock::markSetting)) {
        const char* end = text->data() + text->size();
        auto [next, ec] = std::from_chars(text->data(), end, m.handedOut);
        if (ec == std::errc() && next != end)
            std::from_chars(next + 1, end, m.mark);
        m.mark = std::max(m.mark, m.handedOut);
    }
    return m;
}

}  // namespace

StorageClock::StorageClock(Storage& storage) : _storage(storage) {
    if (auto database = storage.databaseClockMillis()) {
        _shared = true;
        _time = std::make_unique<util::SteadyTime>(*database);
    } else {
        const std::int64_t wall = util::systemClock()();
        const Marks marks = storage.read([](Transaction& tx) { return storedMarks(tx); });
        // A wall clock behind a time already handed out has gone back: carry on from past every
        // time that can have been handed out. Otherwise the wall clock is taken, so that servers
        // and commands sharing the file do not push each other ahead.
        std::int64_t start = wall;
        if (wall < marks.handedOut) {
            spdlog::warn("clock: the wall clock is {} ms behind the time this database has already seen; "
                         "going on from that time",
                         marks.handedOut - wall);
            start = marks.mark;
        }
        _time = std::make_unique<util::SteadyTime>(start);
        try {
            renewMark();
        } catch (const std::exception& e) {
            // A full disk: the mark is renewed once there is room.
            spdlog::warn("clock: cannot store the high-water mark: {}", e.what());
        }
    }
    _keeper = std::thread([this] { keep(); });
}

StorageClock::~StorageClock() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_keeper.joinable())
        _keeper.join();
    if (_shared)
        return;
    try {
        renewMark();  // the latest time exactly, for the next start
    } catch (const std::exception& e) {
        spdlog::warn("clock: cannot store the latest time: {}", e.what());
    }
}

void StorageClock::renewMark() {
    const std::int64_t latest = _time->latest();
    _markUntil = latest + markLead.count();
    _storage.write([&](Transaction& tx) {
        // Another process on the same file (an operator's command) may have stored later times.
        Marks m = storedMarks(tx);
        m.handedOut = std::max(m.handedOut, latest);
        m.mark = std::max(m.mark, _markUntil);
        tx.setSetting(markSetting, fmt::format("{} {}", m.handedOut, m.mark));
    });
}

void StorageClock::keep() {
    using namespace std::chrono_literals;
    std::unique_lock lock(_mutex);
    while (!_wake.wait_for(lock, _shared ? followInterval : 250ms, [this] { return _stopping; })) {
        lock.unlock();
        try {
            if (_shared) {
                if (auto database = _storage.databaseClockMillis()) {
                    std::int64_t correction = _time->follow(*database);
                    if (std::abs(correction) > 1000)
                        spdlog::warn("clock: the database's clock moved {} ms against this server's steady "
                                     "clock",
                                     correction);
                }
            } else {
                if (_time->latest() + markLead.count() / 2 > _markUntil)
                    renewMark();
                const std::int64_t ours = _time->latest();
                const std::int64_t apart = util::systemClock()() - ours;
                if (std::abs(apart) > wallWarningMillis && ours - _lastWallWarning > wallWarningEveryMillis) {
                    _lastWallWarning = ours;
                    spdlog::warn("clock: the wall clock is {} s {} the service's clock, which the rules follow "
                                 "(a restart takes the wall clock when it is later)",
                                 std::abs(apart) / 1000, apart > 0 ? "ahead of" : "behind");
                }
            }
        } catch (const std::exception& e) {
            spdlog::debug("clock: {}", e.what());
        }
        lock.lock();
    }
}

}  // namespace backend::storage
