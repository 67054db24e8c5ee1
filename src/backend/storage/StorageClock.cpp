#include "backend/storage/StorageClock.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "backend/storage/Storage.h"

namespace backend::storage {

namespace {

constexpr std::int64_t wallWarningMillis = 60'000;
constexpr std::int64_t wallWarningEveryMillis = 600'000;

// "<latest handed out> <mark> <steady clock then> <boot id>": the latest reading any process had
// handed out when it last stored them, the mark no reading passes, and the steady clock and boot of
// the host at that reading.
struct Marks {
    std::int64_t handedOut = 0;
    std::int64_t mark = 0;
    std::int64_t steady = -1;
    std::string boot;
};

Marks storedMarks(Transaction& tx) {
    Marks m;
    if (auto text = tx.setting(StorageClock::markSetting)) {
        std::istringstream in(*text);
        in >> m.handedOut >> m.mark >> m.steady >> m.boot;
        m.mark = std::max(m.mark, m.handedOut);
    }
    return m;
}

// This boot of the host, so that a steady-clock reading of another process can be compared.
const std::string& bootId() {
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string text;
        in >> text;
        return text;
    }();
    return id;
}

}  // namespace

StorageClock::StorageClock(Storage& storage) : _storage(storage) {
    if (auto database = storage.databaseClockMillis()) {
        _shared = true;
        _time = std::make_unique<util::SteadyTime>(*database);
    } else {
        const std::int64_t wall = util::systemClock()();
        const std::int64_t steady = util::steadyMillis();
        const Marks marks = storage.read([](Transaction& tx) { return storedMarks(tx); });
        std::int64_t start = wall;
        const bool sameBoot = !bootId().empty() && marks.boot == bootId() && marks.steady >= 0 &&
                              steady >= marks.steady;
        if (sameBoot) {
            // The time the other process's clock shows now, whatever the wall clock says. While
            // another process keeps the mark (a server beside an operator's command, a restart
            // within seconds) that is the time; after a pause the wall clock is taken if later.
            const std::int64_t theirs = marks.handedOut + (steady - marks.steady);
            start = steady - marks.steady < 10 * markLead.count() ? theirs : std::max(wall, theirs);
        } else if (wall < marks.handedOut) {
            // A wall clock behind a time already handed out has gone back: carry on from past
            // every time that can have been handed out.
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
    const std::int64_t latest = _time->now();
    const std::int64_t steady = util::steadyMillis();
    _markUntil = latest + markLead.count();
    _storage.write([&](Transaction& tx) {
        // Another process on the same file (an operator's command) may have stored later times.
        Marks m = storedMarks(tx);
        if (latest >= m.handedOut) {
            m.handedOut = latest;
            m.steady = steady;
            m.boot = bootId();
        }
        m.mark = std::max(m.mark, _markUntil);
        tx.setSetting(markSetting, fmt::format("{} {} {} {}", m.handedOut, m.mark, m.steady,
                                               m.boot.empty() ? "-" : m.boot));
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
