/*
 * Runs a survey panel that hands out offers, walks the player through the questions and reports
 * what happened. Offers are added in refresh(), either from the server half's list or by random
 * draw from the bank, and it runs on Tick(), on availability checks, on opening the panel and on
 * SetOffers(). Activate() moves the panel between its pages, and CurrentOverlay() only draws the
 * page reached. Methods that cause notifications collect them in a Pending under the wall's lock,
 * then release it before deliver() posts them to the main queue.
 */
#include "adapters/surveys/SurveyWall.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/Executors.h"

namespace adapters {

// Handlers live in a block of their own so that a notification posted to the main queue can still
// find them (or find them gone) after the wall itself went away.
struct SurveyWall::Subscribers {
    std::mutex mutex;
    // One counter serves all three maps, so an id belongs to a single handler and Unsubscribe()
    // can erase it from each map without knowing its kind.
    platform::SubscriptionId nextId = 1;
    std::map<platform::SubscriptionId, std::function<void(const platform::SurveyInfo&)>> started;
    std::map<platform::SubscriptionId, std::function<void(const platform::SurveyInfo&)>> completed;
    std::map<platform::SubscriptionId, std::function<void(const std::optional<platform::SurveyInfo>&)>>
        received;
};

namespace {

bool isUuidForm(const std::string& text) {
    // 8+4+4+4+12 digits plus four dashes make 36 characters, which puts the dashes at 8, 13, 18
    // and 23. Only the form is checked; digits may be upper or lower case.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

bool parseIndex(const std::string& text, std::size_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed: "2" passes, while "2x", an empty text, a minus sign and a
    // number too large for size_t are refused.
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// A new wall offers nothing until Initialize() accepts parameters, because refresh() returns early
// without them.
SurveyWall::SurveyWall(const platform::Clock& clock, platform::Random& random,
                       std::vector<SurveyDefinition> bank, SurveyWallTiming timing)
    : _clock(clock),
      _random(random),
      _bank(std::move(bank)),
      _timing(timing),
      _subscribers(std::make_shared<Subscribers>()) {}

SurveyWall::~SurveyWall() = default;

void SurveyWall::Initialize(const platform::SurveyParams& params) {
    std::lock_guard lock(_mutex);
    if (!isUuidForm(params.ApiKey)) {
        _params.reset();
        _offers.clear();
        _initError = "the survey API key must be a UUID (8-4-4-4-12 hexadecimal digits)";
        return;
    }
    // RequestId tells players apart. For the same player, offers and the pending arrival time
    // survive a repeated call, though the panel closes and an unfinished survey loses its
    // progress. After a refused key there is nothing to compare with, so the next call counts as a
    // new player.
    const bool samePlayer = _params && _params->RequestId == params.RequestId;
    _params = params;
    _params->IndicatorPosition = std::clamp(params.IndicatorPosition, 0, 5);
    _initError.clear();
    _page = Page::Closed;
    _active.reset();
    if (!samePlayer) {
        // Offers are made for one player; another player starts from a fresh wall.
        _offers.clear();
        // Until SetOffers() is called again, the new player's offers are drawn from the bank. A
        // server list therefore has to be set after Initialize(), not before it.
        _serverOffers.reset();
        _finishedOffers.clear();
        const auto wait = params.ReleaseMode ? _timing.FirstOffer : std::chrono::seconds(0);
        _nextArrival = _clock.Now() + wait;
    }
}

std::size_t SurveyWall::capacity() const {
    // Outside offer wall mode there is one place. A configured wall size of 0 still gives one.
    return _params && _params->OfferwallMode ? std::max<std::size_t>(_timing.WallSize, 1) : 1;
}

std::chrono::seconds SurveyWall::pause() const {
    if (!_params || !_params->ReleaseMode)
        return std::chrono::seconds(0);  // test mode: the next survey is there at once
    const auto low = static_cast<int32_t>(_timing.PauseMin.count());
    // The upper bound is raised to the lower one if the timing has them reversed, so the range
    // passed on is never inverted.
    const auto high = static_cast<int32_t>(std::max(_timing.PauseMax, _timing.PauseMin).count());
    return std::chrono::seconds(_random.RangeInt(low, high));
}

std::set<std::size_t>& SurveyWall::done() const {
    // Finished surveys are kept per player, so one who comes back to this wall does not start the
    // bank over. The first access creates an empty set. Only bank draws use it; server offers are
    // tracked by offer id in _finishedOffers.
    return _done[_params ? _params->RequestId : std::string()];
}

// Offers leave when they expire or are finished; free places are filled again, all at once, a pause
// after the first of them left. So availability comes and goes, and an offer wall arrives as a whole.
void SurveyWall::refresh(TimePoint now, Pending& out) const {
    if (!_params || _bank.empty())
        return;
    // Offers expire in release mode only; in test mode they stay until finished, withdrawn or
    // cleared.
    if (_params->ReleaseMode) {
        std::erase_if(_offers, [&](const Offer& o) {
            // The survey being answered is kept past its expiry, so it cannot vanish between two
            // questions.
            const bool expired = o.expires <= now && o.survey != _active;
            if (expired)
                _nextArrival = std::min(_nextArrival, o.expires + pause());
            return expired;
        });
    }
    if (now < _nextArrival || _offers.size() >= capacity())
        return;

    bool arrived = false;
    if (_serverOffers) {
        for (const auto& offer : *_serverOffers) {
            if (_offers.size() >= capacity())
                break;
            // The bank must have questions for the offer's class; offers of a class it lacks are
            // skipped, as are those already shown or finished.
            const auto survey = bankIndexOf(offer.SurveyClass);
            const bool shown = std::any_of(_offers.begin(), _offers.end(),
                                           [&](const Offer& o) { return o.info.OfferId == offer.OfferId; });
            if (!survey || shown || _finishedOffers.contains(offer.OfferId))
                continue;
            platform::SurveyInfo info = _bank[*survey].Info;
            // Reward, length and offer id come from the server half, the remaining fields from the
            // bank's entry.
            info.RewardValue = offer.RewardValue;
            info.Loi = offer.Loi;
            info.OfferId = offer.OfferId;
            _offers.push_back({*survey, now + _timing.OfferLifetime, info});
            if (!_params->OfferwallMode)
                out.received.push_back(info);
            arrived = true;
        }
        if (arrived && _params->OfferwallMode)
            out.wallReceived = true;
        // TimePoint::max() means no arrival is scheduled. The std::min calls elsewhere replace it
        // with a real time once a place becomes free.
        if (_offers.size() >= capacity())
            _nextArrival = TimePoint::max();  // until a place frees up; else the next offers fill it
        return;
    }
    auto& finished = done();
    // Each round draws one survey that is neither on offer nor finished, so the same one cannot
    // fill two places.
    while (_offers.size() < capacity()) {
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < _bank.size(); ++i) {
            const bool offered =
                std::any_of(_offers.begin(), _offers.end(), [&](const Offer& o) { return o.survey == i; });
            if (!offered && !finished.contains(i))
                candidates.push_back(i);
        }
        if (candidates.empty()) {
            if (finished.empty())
                break;         // everything is on offer already
            // Clearing makes finished surveys candidates again, and the set is then empty, so the
            // loop cannot clear twice in a row. With a bank of two, survey 0 finished and 1 on
            // offer, 0 is drawn once more; with places still free, the next round finds nothing
            // and breaks.
            finished.clear();  // the player went through the whole bank: start a new round
            continue;
        }
        const auto pick = candidates[static_cast<std::size_t>(
            _random.RangeInt(0, static_cast<int32_t>(candidates.size()) - 1))];
        _offers.push_back({pick, now + _timing.OfferLifetime, _bank[pick].Info});
        if (!_params->OfferwallMode)
            out.received.push_back(_bank[pick].Info);
        arrived = true;
    }
    _nextArrival = TimePoint::max();  // until a place frees up
    if (arrived && _params->OfferwallMode)
        out.wallReceived = true;
}

void SurveyWall::Tick() {
    Pending pending;
    {
        std::lock_guard lock(_mutex);
        refresh(_clock.Now(), pending);
    }
    deliver(std::move(pending));
}

// Although const, this may fill free places and send notifications, as Tick() does, so the answer
// reflects the present time and not the last tick.
bool SurveyWall::IsSurveyAvailable() const {
    Pending pending;
    bool available = false;
    {
        std::lock_guard lock(_mutex);
        refresh(_clock.Now(), pending);
        available = !_offers.empty();
    }
    deliver(std::move(pending));
    return available;
}

void SurveyWall::ShowSurveyPanel() {
    Pending pending;
    {
        std::lock_guard lock(_mutex);
        if (!_params)
            return;
        refresh(_clock.Now(), pending);
        if (_offers.empty()) {
            _page = Page::Empty;
        } else if (_params->OfferwallMode) {
            _page = Page::Wall;
        } else {
            // Without an offer wall there is no list to choose from: opening the panel goes
            // straight to the first question of the single offer.
            startSurvey(_offers.front(), pending);
        }
    }
    deliver(std::move(pending));
}

// The index found here is what an offer stores, so titles and questions can be read from _bank
// directly. If a class occurs twice, the first entry wins.
std::optional<std::size_t> SurveyWall::bankIndexOf(const std::string& surveyClass) const {
    for (std::size_t i = 0; i < _bank.size(); ++i)
        if (_bank[i].Info.SurveyClass == surveyClass)
            return i;
    return std::nullopt;
}

void SurveyWall::SetOffers(const std::vector<platform::SurveyInfo>& offers) {
    Pending pending;
    {
        std::lock_guard lock(_mutex);
        // An empty list is not the same as no list: it keeps the bank from being drawn on and
        // leaves the wall without new offers.
        _serverOffers = offers;
        // Shown offers the server half no longer makes leave the wall (not the one being answered),
        // and the places they leave are filled at once.
        const auto now = _clock.Now();
        const auto withdrawn = std::erase_if(_offers, [&](const Offer& o) {
            return o.survey != _active && std::none_of(offers.begin(), offers.end(), [&](const auto& made) {
                       return made.OfferId == o.info.OfferId;
                   });
        });
        // Brings the arrival forward to now, since a full wall has it at TimePoint::max() and
        // refresh() would otherwise return before filling the places.
        if (withdrawn > 0)
            _nextArrival = std::min(_nextArrival, now);
        refresh(now, pending);
    }
    deliver(std::move(pending));
}

void SurveyWall::startSurvey(const Offer& offer, Pending& out) {
    _active = offer.survey;
    // A copy is kept because finishActive() removes the offer from the wall before it reports the
    // completion.
    _activeInfo = offer.info;
    _question = 0;
    _page = Page::Question;
    // Only the notification's copy has its reward set to 0; _activeInfo keeps the offered value.
    out.started = offer.info;
    if (!_params->RewardMode)
        out.started->RewardValue = 0;
}

void SurveyWall::finishActive(TimePoint now, bool completed, Pending& out) {
    // The index is copied out first, as _active is reset below while the survey still has to be
    // removed and recorded.
    const std::size_t survey = *_active;
    std::erase_if(_offers, [&](const Offer& o) { return o.survey == survey; });
    // Screened-out surveys are recorded as finished too, so they are not offered again straight
    // away.
    if (_serverOffers)
        _finishedOffers.insert(_activeInfo.OfferId);
    else
        done().insert(survey);
    _active.reset();
    _nextArrival = std::min(_nextArrival, now + pause());
    if (completed) {
        platform::SurveyInfo info = _activeInfo;
        if (!_params->RewardMode)
            info.RewardValue = 0;  // without reward mode a survey pays nothing
        _lastReward = info.RewardValue;
        out.completed = info;
        _page = Page::Completed;
    } else {
        _page = Page::ScreenedOut;
    }
}

void SurveyWall::SetField(const std::string&, const std::string&) {}  // the panel has no fields

void SurveyWall::Activate(const std::string& actionId) {
    Pending pending;
    {
        std::lock_guard lock(_mutex);
        const auto now = _clock.Now();
        std::size_t index = 0;
        // Closing works on every page; the other actions count only on the page that shows them,
        // so a late "answer:1" after the survey ended does nothing.
        if (actionId == "close") {
            _page = Page::Closed;
            _active.reset();  // an unfinished survey stays on offer and starts over next time
        } else if (_page == Page::Wall && actionId.starts_with("open:") &&
                   parseIndex(actionId.substr(5), index) && index < _offers.size()) {
            startSurvey(_offers[index], pending);
        } else if (_page == Page::Question && _active && actionId.starts_with("answer:") &&
                   parseIndex(actionId.substr(7), index)) {
            const auto& question = _bank[*_active].Questions[_question];
            if (index < question.Choices.size()) {
                const bool screenedOut = std::find(question.ScreenOut.begin(), question.ScreenOut.end(),
                                                   static_cast<int>(index)) != question.ScreenOut.end();
                if (screenedOut) {
                    finishActive(now, false, pending);
                } else if (++_question >= _bank[*_active].Questions.size()) {
                    finishActive(now, true, pending);
                }
            }
        }
    }
    deliver(std::move(pending));
}

// Draws the state as it stands without calling refresh(), so drawing neither adds offers nor sends
// notifications.
std::optional<platform::OverlayView> SurveyWall::CurrentOverlay() {
    std::lock_guard lock(_mutex);
    platform::OverlayView view;
    view.Title = "Surveys";
    view.PictureId = "survey";
    switch (_page) {
        case Page::Closed:
            return std::nullopt;
        case Page::Empty:
            view.Lines.push_back("No surveys right now. Please check again later.");
            break;
        case Page::Wall:
            for (std::size_t i = 0; i < _offers.size(); ++i) {
                const auto& s = _bank[_offers[i].survey];
                const auto& info = _offers[i].info;
                // Rounded to whole minutes but never below 1: 2.5 is shown as 3, and 0.3 as 1.
                const long minutes = std::max(1L, std::lround(info.Loi));
                view.Lines.push_back(s.Title + ": " + std::to_string(info.RewardValue) + " " + info.RewardName +
                                     ", about " + std::to_string(minutes) + " min");
                view.Actions.push_back({"open:" + std::to_string(i), s.Title, true});
            }
            break;
        case Page::Question: {
            // The Question page is set together with _active in startSurvey(), and closing or
            // finishing leaves both. Each bank entry needs at least one question, since the first
            // is read without a check.
            const auto& s = _bank[*_active];
            const auto& q = s.Questions[_question];
            view.Title = s.Title;
            view.Lines.push_back("Question " + std::to_string(_question + 1) + " of " +
                                 std::to_string(s.Questions.size()));
            view.Lines.push_back(q.Text);
            for (std::size_t i = 0; i < q.Choices.size(); ++i)
                view.Actions.push_back({"answer:" + std::to_string(i), q.Choices[i], true});
            break;
        }
        case Page::ScreenedOut:
            view.Lines.push_back("Thank you! This survey is looking for other participants.");
            break;
        case Page::Completed:
            view.Lines.push_back(_lastReward > 0
                                     ? "Thank you! You earned " + std::to_string(_lastReward) + " coins."
                                     : std::string("Thank you for your answers."));
            break;
    }
    view.Actions.push_back({"close", "Close", true, platform::OverlayAction::Role::Close});
    return view;
}

SurveyWall::Indicator SurveyWall::CurrentIndicator() const {
    std::lock_guard lock(_mutex);
    Indicator indicator;
    if (_params) {
        // The indicator hides while the panel shows any page, including the thank-you pages, and
        // returns after "close" if offers remain.
        indicator.Visible = !_offers.empty() && _page == Page::Closed;
        indicator.Position = _params->IndicatorPosition;
        indicator.Padding = _params->IndicatorPadding;
    }
    return indicator;
}

std::optional<platform::SurveyParams> SurveyWall::Params() const {
    std::lock_guard lock(_mutex);
    return _params;
}

std::string SurveyWall::InitializeError() const {
    std::lock_guard lock(_mutex);
    return _initError;
}

// Titles come in the order of the wall's "open:N" actions.
std::vector<std::string> SurveyWall::OfferTitles() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> titles;
    for (const auto& o : _offers)
        titles.push_back(_bank[o.survey].Title);
    return titles;
}

platform::SubscriptionId SurveyWall::SubscribeSurveyStarted(
    std::function<void(const platform::SurveyInfo&)> handler) {
    std::lock_guard lock(_subscribers->mutex);
    const auto id = _subscribers->nextId++;
    _subscribers->started.emplace(id, std::move(handler));
    return id;
}

platform::SubscriptionId SurveyWall::SubscribeSurveyCompleted(
    std::function<void(const platform::SurveyInfo&)> handler) {
    std::lock_guard lock(_subscribers->mutex);
    const auto id = _subscribers->nextId++;
    _subscribers->completed.emplace(id, std::move(handler));
    return id;
}

platform::SubscriptionId SurveyWall::SubscribeSurveyReceived(
    std::function<void(const std::optional<platform::SurveyInfo>&)> handler) {
    std::lock_guard lock(_subscribers->mutex);
    const auto id = _subscribers->nextId++;
    _subscribers->received.emplace(id, std::move(handler));
    return id;
}

void SurveyWall::Unsubscribe(platform::SubscriptionId id) {
    std::lock_guard lock(_subscribers->mutex);
    _subscribers->started.erase(id);
    _subscribers->completed.erase(id);
    _subscribers->received.erase(id);
}

void SurveyWall::deliver(Pending pending) const {
    if (pending.received.empty() && !pending.wallReceived && !pending.started && !pending.completed)
        return;
    std::weak_ptr<Subscribers> weak = _subscribers;
    // Handlers run later on the main queue, not inside the call that caused the event. One batch
    // goes out in a fixed order: single offers, the wall's arrival, the start, the completion.
    base::mainQueue().Post([weak, pending = std::move(pending)] {
        auto subscribers = weak.lock();
        if (!subscribers)
            return;
        // Handlers are looked up when the notification runs, so one unsubscribed meanwhile is skipped;
        // they run outside the lock so they may subscribe or unsubscribe themselves.
        auto receivedHandlers = [&] {
            std::lock_guard lock(subscribers->mutex);
            return subscribers->received;
        };
        for (const auto& info : pending.received) {
            for (auto& [id, handler] : receivedHandlers())
                handler(info);
        }
        if (pending.wallReceived) {
            // An empty optional tells handlers that a whole wall arrived, as opposed to one
            // particular survey.
            for (auto& [id, handler] : receivedHandlers())
                handler(std::nullopt);
        }
        if (pending.started) {
            decltype(subscribers->started) handlers;
            {
                std::lock_guard lock(subscribers->mutex);
                // The map is copied so handlers may change subscriptions during the loop. The copy
                // holds for this round: a handler removed by an earlier one is still called.
                handlers = subscribers->started;
            }
            for (auto& [id, handler] : handlers)
                handler(*pending.started);
        }
        if (pending.completed) {
            decltype(subscribers->completed) handlers;
            {
                std::lock_guard lock(subscribers->mutex);
                handlers = subscribers->completed;
            }
            for (auto& [id, handler] : handlers)
                handler(*pending.completed);
        }
    });
}

}  // namespace adapters
