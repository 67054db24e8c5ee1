/*
 * Treats ads as small state machines over one mutex-guarded state, moved on by whichever call
 * looks at them rather than by a timer. Calls such as Load, State and Tick run refresh under the
 * lock, which settles loads and the initialisation that have come due and gathers the results in a
 * Due; carryOut posts these to the main queue once the lock is released. Show puts a loaded ad on
 * screen, and Close or FailShowing returns it to Unloaded. The network holds ads weakly while ads
 * hold the shared state strongly, so callers decide how long an ad lives, and ads may outlive the
 * network.
 */
#include "adapters/ads/LocalAdNetwork.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "base/Executors.h"

namespace adapters {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

struct Creative {
    const char* pictureId;
    const char* caption;
};

// The house ads, shown in turn.
constexpr Creative kCreatives[] = {
    {"ads/house-wheel", "Spin the wheel every day: every turn pays up to 100 coins"},
    {"ads/house-highlow", "Feeling lucky? Bet on High-Low and multiply your coins"},
    {"ads/house-powerup", "Double every wheel reward with a x2 powerup"},
    {"ads/house-referral", "Invite friends with your code and earn 5% of their coins"},
};

enum class Notice { Loaded, FailedToShow, Closed };

}  // namespace

class LocalAd;

// The clock and random source are held by reference, so both must outlive the network and its ads,
// since an ad keeps this object alive too.
struct LocalAdNetwork::Shared {
    Shared(const platform::Clock& c, platform::Random& r, LocalAdSettings s)
        : clock(c), random(r), settings(s) {}

    const platform::Clock& clock;
    platform::Random& random;
    const LocalAdSettings settings;

    // Work found due under the lock and carried out once it is released.
    struct Due {
        // Weak, so a waiting notice does not prolong an ad's life; an ad dropped before its turn
        // gets no call.
        std::vector<std::pair<std::weak_ptr<LocalAd>, Notice>> notices;
        std::optional<base::Completion<void>> initialized;
    };

    // Guards the fields below and the changing fields of every LocalAd. It is not recursive, so
    // code holding it must not call a method that locks it.
    std::mutex mutex;
    bool initStarted = false;
    TimePoint initDue{};
    // Holds a value only from the first Initialize until refresh takes it, so the task is
    // completed once.
    std::optional<base::Completion<void>> initCompletion;
    base::Task<void> initTask;
    std::vector<std::weak_ptr<LocalAd>> ads;
    // Expires when the last owner drops the showing ad, which frees the screen without a Closed
    // notice.
    std::weak_ptr<LocalAd> showing;
    TimePoint shownAt{};
    std::chrono::milliseconds shownMinimum{0};  // of the showing ad
    // Index of the picture on screen; nextCreative counts successful shows and is cut down to an
    // index when used.
    std::size_t creative = 0;
    std::size_t nextCreative = 0;

    void refresh(TimePoint now, Due& due);  // under the lock
    bool fills();                           // under the lock
    static void carryOut(Due due);          // without the lock
};

// Must be owned by a shared_ptr, as the Create methods arrange: Show relies on weak_from_this to
// register the ad.
class LocalAd : public platform::Ad, public std::enable_shared_from_this<LocalAd> {
  public:
    LocalAd(std::shared_ptr<LocalAdNetwork::Shared> shared, std::string unitId, bool rewarded)
        : _shared(std::move(shared)), unitId(std::move(unitId)), rewarded(rewarded) {}

    // Replaces the whole set of handlers. They are looked up when a notice runs, so one already
    // posted reaches the new handlers.
    void Subscribe(platform::AdHandlers h) override {
        std::lock_guard lock(_shared->mutex);
        handlers = std::move(h);
    }

    // Starts a load only from Unloaded; a repeated call while loading, loaded or showing neither
    // restarts the wait nor discards the ad.
    void Load() override {
        LocalAdNetwork::Shared::Due due;
        {
            std::lock_guard lock(_shared->mutex);
            const TimePoint now = _shared->clock.Now();
            if (state == platform::AdState::Unloaded) {
                state = platform::AdState::Loading;
                loadDue = now + _shared->settings.LoadTime;
            }
            _shared->refresh(now, due);
        }
        LocalAdNetwork::Shared::carryOut(std::move(due));
    }

    // Although const, a query can settle this ad's load and others that are due, and post their
    // notices.
    platform::AdState State() const override {
        LocalAdNetwork::Shared::Due due;
        platform::AdState result;
        {
            std::lock_guard lock(_shared->mutex);
            _shared->refresh(_shared->clock.Now(), due);
            result = state;
        }
        LocalAdNetwork::Shared::carryOut(std::move(due));
        return result;
    }

    void Show() override {
        LocalAdNetwork::Shared::Due due;
        {
            std::lock_guard lock(_shared->mutex);
            const TimePoint now = _shared->clock.Now();
            // Comes before the state check so that a load whose time has just run out can be shown
            // at once.
            _shared->refresh(now, due);
            const bool otherShowing = !_shared->showing.expired();
            if (state == platform::AdState::Loaded && !otherShowing) {
                state = platform::AdState::Showing;
                _shared->showing = weak_from_this();
                _shared->shownAt = now;
                // The longer wait wins: with 5000 ms in the settings, an ad asking for 8000 stays
                // 8000 and one asking for 3000 stays 5000.
                _shared->shownMinimum = std::max(_shared->settings.MinimumViewingTime, minimumView);
                _shared->creative = _shared->nextCreative++ % std::size(kCreatives);
            } else {
                // Not loaded, or the screen is taken: the request fails and the ad keeps its state.
                due.notices.emplace_back(weak_from_this(), Notice::FailedToShow);
            }
        }
        LocalAdNetwork::Shared::carryOut(std::move(due));
    }

    // Show copies this value, so a change made while the ad is on screen counts from its next
    // showing.
    void SetMinimumViewingTime(std::chrono::milliseconds time) override {
        std::lock_guard lock(_shared->mutex);
        minimumView = time;
    }

    // Under the shared lock.
    const std::shared_ptr<LocalAdNetwork::Shared> _shared;
    const std::string unitId;
    const bool rewarded;
    platform::AdState state = platform::AdState::Unloaded;
    TimePoint loadDue{};
    std::chrono::milliseconds minimumView{0};
    platform::AdHandlers handlers;
};

// Draws one of 10000 equally likely numbers: a rate of 0.9 fills on 1 to 9000. Rate 0 gives a
// limit of 0, which no draw meets, and rate 1 accepts every draw.
bool LocalAdNetwork::Shared::fills() {
    const double rate = std::clamp(settings.FillRate, 0.0, 1.0);
    return random.RangeInt(1, 10000) <= static_cast<int32_t>(std::lround(rate * 10000));
}

// Changes state only and leaves the notices in `due`, so each caller must pass that to carryOut
// after unlocking or the results are lost.
void LocalAdNetwork::Shared::refresh(TimePoint now, Due& due) {
    if (initStarted && initCompletion && now >= initDue) {
        due.initialized = std::move(initCompletion);
        // A moved-from optional still counts as holding a value; without the reset the next
        // refresh would complete the initialisation again.
        initCompletion.reset();
    }
    std::erase_if(ads, [](const std::weak_ptr<LocalAd>& weak) { return weak.expired(); });
    for (const auto& weak : ads) {
        auto ad = weak.lock();
        // The null check is still needed after the erase, because owners can drop an ad without
        // taking the lock.
        if (!ad || ad->state != platform::AdState::Loading || now < ad->loadDue)
            continue;
        // A load that does not fill leaves the ad unloaded without a notification.
        if (fills()) {
            ad->state = platform::AdState::Loaded;
            due.notices.emplace_back(weak, Notice::Loaded);
        } else {
            ad->state = platform::AdState::Unloaded;
        }
    }
}

// Posts instead of calling, and each posted job finds its ad and handler afresh when it runs.
void LocalAdNetwork::Shared::carryOut(Due due) {
    for (auto& [weak, notice] : due.notices) {
        base::mainQueue().Post([weak = weak, notice = notice] {
            auto ad = weak.lock();
            if (!ad)
                return;
            std::function<void()> handler;
            {
                // The handler is copied under the lock but called after it, so it may call Load or
                // Show on the ad without deadlocking.
                std::lock_guard lock(ad->_shared->mutex);
                switch (notice) {
                    case Notice::Loaded:
                        handler = ad->handlers.Loaded;
                        break;
                    case Notice::FailedToShow:
                        handler = ad->handlers.FailedToShow;
                        break;
                    case Notice::Closed:
                        handler = ad->handlers.Closed;
                        break;
                }
            }
            if (handler)
                handler();
        });
    }
    // Completed on the main thread too, so the waiting controllers carry on where they run.
    if (due.initialized)
        base::mainQueue().Post([done = std::move(*due.initialized)] { done.SetResult(); });
}

LocalAdNetwork::LocalAdNetwork(const platform::Clock& clock, platform::Random& random,
                               LocalAdSettings settings)
    : _shared(std::make_shared<Shared>(clock, random, settings)) {}

LocalAdNetwork::~LocalAdNetwork() = default;

const LocalAdSettings& LocalAdNetwork::Settings() const {
    return _shared->settings;
}

// The first call sets the due time and creates the task; later calls get that same task, even
// after it has completed. With a zero InitializeTime the refresh below finishes it within the
// first call.
base::Task<void> LocalAdNetwork::Initialize() {
    Shared::Due due;
    base::Task<void> task;
    {
        std::lock_guard lock(_shared->mutex);
        if (!_shared->initStarted) {
            _shared->initStarted = true;
            _shared->initDue = _shared->clock.Now() + _shared->settings.InitializeTime;
            _shared->initCompletion.emplace();
            _shared->initTask = _shared->initCompletion->GetTask();
        }
        task = _shared->initTask;
        _shared->refresh(_shared->clock.Now(), due);
    }
    Shared::carryOut(std::move(due));
    return task;
}

// Differs from CreateRewarded only in the flag, which affects what Showing reports and the
// overlay's title, not loading or timing.
std::shared_ptr<platform::Ad> LocalAdNetwork::CreateInterstitial(const std::string& adUnitId) {
    auto ad = std::make_shared<LocalAd>(_shared, adUnitId, false);
    std::lock_guard lock(_shared->mutex);
    _shared->ads.push_back(ad);
    return ad;
}

std::shared_ptr<platform::Ad> LocalAdNetwork::CreateRewarded(const std::string& adUnitId) {
    auto ad = std::make_shared<LocalAd>(_shared, adUnitId, true);
    std::lock_guard lock(_shared->mutex);
    _shared->ads.push_back(ad);
    return ad;
}

void LocalAdNetwork::Tick() {
    Shared::Due due;
    {
        std::lock_guard lock(_shared->mutex);
        _shared->refresh(_shared->clock.Now(), due);
    }
    Shared::carryOut(std::move(due));
}

// Needs no refresh, since nothing that falls due by the clock changes which ad is on screen.
std::optional<ShowingAd> LocalAdNetwork::Showing() const {
    std::lock_guard lock(_shared->mutex);
    auto ad = _shared->showing.lock();
    if (!ad)
        return std::nullopt;
    const Creative& creative = kCreatives[_shared->creative];
    const double viewed = std::chrono::duration<double>(_shared->clock.Now() - _shared->shownAt).count();
    const double minimum = std::chrono::duration<double>(_shared->shownMinimum).count();
    ShowingAd shown;
    shown.UnitId = ad->unitId;
    shown.Rewarded = ad->rewarded;
    shown.PictureId = creative.pictureId;
    shown.Caption = creative.caption;
    // With a 5 s minimum, 1.8 s of viewing leaves 3.2 and the ad is not closable; from 5 s on it
    // reports 0 and closable.
    shown.SecondsLeft = std::max(0.0, minimum - viewed);
    shown.Closable = viewed >= minimum;
    return shown;
}

// Checks the time itself, so an early call changes nothing whatever the frontend has drawn.
bool LocalAdNetwork::Close() {
    Shared::Due due;
    {
        std::lock_guard lock(_shared->mutex);
        auto ad = _shared->showing.lock();
        if (!ad || _shared->clock.Now() - _shared->shownAt < _shared->shownMinimum)
            return false;
        // A shown ad is used up: it must go through Load again before the next Show.
        ad->state = platform::AdState::Unloaded;
        _shared->showing.reset();
        due.notices.emplace_back(ad, Notice::Closed);
    }
    Shared::carryOut(std::move(due));
    return true;
}

// Ignores the minimum time. The subscriber gets the same notice as for a refused Show, but here
// the ad ends up Unloaded instead of keeping its state.
bool LocalAdNetwork::FailShowing() {
    Shared::Due due;
    {
        std::lock_guard lock(_shared->mutex);
        auto ad = _shared->showing.lock();
        if (!ad)
            return false;
        ad->state = platform::AdState::Unloaded;
        _shared->showing.reset();
        due.notices.emplace_back(ad, Notice::FailedToShow);
    }
    Shared::carryOut(std::move(due));
    return true;
}

std::optional<platform::OverlayView> LocalAdNetwork::CurrentOverlay() {
    const auto shown = Showing();
    if (!shown)
        return std::nullopt;
    platform::OverlayView view;
    view.Kind = platform::OverlayKind::Ad;
    // Rounds up so the countdown does not reach 0 early: 3.2 s left shows 4, and 0 is kept for an
    // ad that can be closed.
    view.SecondsToClose = shown->Closable ? 0 : std::max(1, static_cast<int>(std::ceil(shown->SecondsLeft)));
    view.Title = shown->Rewarded ? "Sponsored (rewarded)" : "Sponsored";
    view.PictureId = shown->PictureId;
    view.Lines.push_back(shown->Caption);
    if (shown->Closable) {
        view.Lines.push_back("You can close this ad now");
    } else {
        view.Lines.push_back("You can close this ad in " +
                             std::to_string(static_cast<int>(std::ceil(shown->SecondsLeft))) + " s");
    }
    view.Actions.push_back({"close", "Close", shown->Closable, platform::OverlayAction::Role::Close});
    return view;
}

void LocalAdNetwork::SetField(const std::string& /*fieldId*/, const std::string& /*value*/) {
    // A house ad has no fields.
}

// Other action ids are ignored, and Close's result is dropped, so a press that comes too early has
// no effect.
void LocalAdNetwork::Activate(const std::string& actionId) {
    if (actionId == "close")
        Close();
}

}  // namespace adapters
