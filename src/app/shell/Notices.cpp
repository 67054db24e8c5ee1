/*
 * Tells the player what changed on the server and keeps, per account, marks of how far that
 * telling has come. OnSignedInFrame starts a Check at intervals; Check sends the marks, and
 * TakeNews tells the items of the reply that lie above them, raises the marks and has them written
 * to a file. SharesCollected records shares announced by another route, so that the news does not
 * tell them twice. NoticesPanel shows the resulting list and its unread count. Marks, news and
 * checks belong to the main thread.
 */
#include "app/shell/Notices.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "app/AppContext.h"
#include "app/cashout/WithdrawHandlerScript.h"
#include "app/services/CoinServer.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/Sounds.h"
#include "base/Executors.h"
#include "base/Text.h"
#include "engine/Node.h"
#include "platform/Platform.h"

namespace app::shell {

namespace {

using nlohmann::json;
using PopupType = app::enums::PopupTypeEnum::PopupType;

using SeenMarks = Notices::SeenMarks;

// Limit on the share ids remembered per account, both when loading the file and when adding new
// ones.
constexpr std::size_t kToldKept = 50;
// Accounts remembered in the file; the ones seen longest ago go first.
constexpr std::size_t kAccountsKept = 20;
std::string marksPath() {
    const platform::Platform& p = platform::Get();
    if (p.storage == nullptr || p.paths == nullptr)
        return {};
    return p.paths->PersistentDataPath() + "/" + Notices::kMarksFile;
}

std::string account(const app::AppContext& app) {
    return app.player.account.userId;
}

// A missing key or a value that is not an integer reads as 0, so a malformed item does not throw
// here. Callers treat 0 as nothing to tell or as an id that is not new.
int64_t whole(const json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string textOf(const json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One item of the news, told: a correction as an announcement and a notice, a share added to the
// referral announcement, a payout's end as a notice.
void tell(app::AppContext& app, const json& item) {
    const std::string kind = textOf(item, "kind");
    const int64_t amount = whole(item, "amount");
    if (kind == "operator-adjustment" && amount != 0) {
        const std::string text =
            amount > 0 ? fmt::format("Support added {0} coins", base::groupedThousands(amount))
                       : fmt::format("Support removed {0} coins", base::groupedThousands(-amount));
        app.notices.Add(text);
        app.announcements.Post({text, amount > 0 ? PopupType::Success : PopupType::Warning, 30});
        PlaySound(amount > 0 ? Sounds::kCoin : Sounds::kNotice);
    } else if (kind == "referral-share-received" && amount > 0) {
        // No notice is added here: GameHandlerScript::OnFrame adds one for the whole sum when it
        // takes the coins, so shares that arrive together are told once.
        app.announcements.AddReferralCoins(amount);
    } else if (kind == "payout-paid") {
        const std::string reference = textOf(item, "reference");
        app.notices.Add(fmt::format("Cashout paid: {0} coins, \u20ac{1}{2}",
                                    base::groupedThousands(whole(item, "coins")), textOf(item, "amountEur"),
                                    reference.empty() ? std::string() : ", reference " + reference));
        PlaySound(Sounds::kNotice);
    } else if (kind == "payout-rejected") {
        app.notices.Add(fmt::format("Cashout rejected: {0} coins are back in your balance",
                                    base::groupedThousands(whole(item, "coins"))));
        PlaySound(Sounds::kNotice);
    }
}

}  // namespace

std::map<std::string, SeenMarks>& Notices::allMarks() {
    if (_marks)
        return *_marks;
    // The empty map is in place before the read, so a file that cannot be read is not tried again
    // on each call.
    _marks.emplace();
    _accountOrder.clear();
    const std::string path = marksPath();
    try {
        if (!path.empty() && platform::Get().storage->Exists(path)) {
            const auto bytes = platform::Get().storage->ReadAll(path);
            const json file = json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (file.is_object() && file.contains("accounts") && file["accounts"].is_array()) {
                for (const auto& a : file["accounts"]) {
                    // An entry without a text uid belongs to no account and is dropped; the others
                    // still load.
                    if (!a.is_object() || !a.value("uid", json()).is_string())
                        continue;
                    const std::string uid = a["uid"];
                    SeenMarks m;
                    m.known = a.value("known", true);
                    // A negative mark is lifted to 0, the value of an account with nothing seen.
                    m.entry = std::max<int64_t>(0, a.value("seenEntry", int64_t{0}));
                    m.event = std::max<int64_t>(0, a.value("seenEvent", int64_t{0}));
                    if (a.contains("told") && a["told"].is_array())
                        for (const auto& id : a["told"])
                            if (id.is_number_integer() && m.told.size() < kToldKept)
                                m.told.push_back(id.get<int64_t>());
                    (*_marks)[uid] = std::move(m);
                    // The file lists accounts from the one used longest ago to the latest, and
                    // this order decides which is dropped first.
                    _accountOrder.push_back(uid);
                }
            }
        }
    } catch (const std::exception&) {
        // Unreadable: the next reply's marks start again from where the books stand.
    }
    return *_marks;
}

void Notices::saveMarks() {
    const std::string path = marksPath();
    if (path.empty())
        return;
    json accounts = json::array();
    for (const auto& uid : _accountOrder) {
        // at() relies on each uid in _accountOrder having marks in the map, so the two must change
        // together, as keepMarks does.
        const auto& m = allMarks().at(uid);
        accounts.push_back({{"uid", uid},
                            {"known", m.known},
                            {"seenEntry", m.entry},
                            {"seenEvent", m.event},
                            {"told", m.told}});
    }
    const std::string text = json{{"accounts", accounts}}.dump();
    try {
        platform::Get().storage->ReplaceAtomically(path, std::vector<uint8_t>(text.begin(), text.end()));
    } catch (const std::exception& e) {
        if (platform::Get().log != nullptr)
            platform::Get().log->Error(std::string("cannot save the notices' marks: ") + e.what());
    }
}

// Stores an account's marks, makes it the most recently used and writes the file. Accounts beyond
// the limit leave from the front: with 20 kept, a 21st pushes out the one unused for longest.
void Notices::keepMarks(const std::string& uid, SeenMarks m) {
    auto& all = allMarks();
    all[uid] = std::move(m);
    // The old position goes first, so that an account already listed moves to the end instead of
    // appearing twice.
    _accountOrder.erase(std::remove(_accountOrder.begin(), _accountOrder.end(), uid), _accountOrder.end());
    _accountOrder.push_back(uid);
    while (_accountOrder.size() > kAccountsKept) {
        all.erase(_accountOrder.front());
        _accountOrder.erase(_accountOrder.begin());
    }
    saveMarks();
}

platform::FunctionData Notices::Marks(const app::AppContext& app) {
    base::assertMainThread("Notices::Marks");
    const auto& all = allMarks();
    const auto it = all.find(account(app));
    // Marks can exist without being known, when SharesCollected ran before the first reply. Empty
    // values are then sent rather than zeros, which would read as real positions.
    if (it == all.end() || !it->second.known)
        return {{"seenEntry", platform::FunctionValue{}}, {"seenEvent", platform::FunctionValue{}}};
    return {{"seenEntry", it->second.entry}, {"seenEvent", it->second.event}};
}

void Notices::TakeNews(app::AppContext& app, const json& reply) {
    base::assertMainThread("Notices::TakeNews");
    if (!reply.is_object())
        return;
    // Taken before the marks are looked at, so a reply without usable marks still updates the
    // contact. An empty text leaves the old one.
    if (const std::string support = textOf(reply, "support"); !support.empty())
        app.settings.supportContact = support;
    const auto entryMark = reply.find("seenEntry");
    const auto eventMark = reply.find("seenEvent");
    if (entryMark == reply.end() || eventMark == reply.end() || !entryMark->is_number_integer() ||
        !eventMark->is_number_integer())
        return;
    const std::string uid = account(app);
    const auto& all = allMarks();
    const auto known = all.find(uid);
    SeenMarks kept = known == all.end() ? SeenMarks{} : known->second;
    // The first reply for an account only sets its starting point. Its news is not told, or a new
    // device would announce old history.
    const bool first = !kept.known;
    // Replies may cross: what an earlier one told is at or below the kept marks by now.
    if (!first && reply.contains("news") && reply["news"].is_array()) {
        for (const auto& item : reply["news"]) {
            if (!item.is_object())
                continue;
            // Payout items are numbered apart from the other entries, so each kind is held against
            // its own mark.
            const bool ofPayout = textOf(item, "kind").rfind("payout-", 0) == 0;
            const int64_t id = whole(item, "id");
            // With an entry mark of 40, item 38 is skipped and item 42 goes on to be told.
            if (id <= (ofPayout ? kept.event : kept.entry))
                continue;
            // A share collected in this app may lie above the entry mark although SharesCollected
            // has already announced it.
            if (!ofPayout && std::find(kept.told.begin(), kept.told.end(), id) != kept.told.end())
                continue;
            tell(app, item);
        }
    }
    kept.known = true;
    // The larger value wins, because a reply that arrives late may carry older marks; lowering
    // them would tell the same items again.
    kept.entry = std::max(kept.entry, entryMark->get<int64_t>());
    kept.event = std::max(kept.event, eventMark->get<int64_t>());
    // Ids at or below the mark are now filtered by the mark itself, so the list holds just the
    // ones above it.
    std::erase_if(kept.told, [&](int64_t id) { return id <= kept.entry; });
    keepMarks(uid, std::move(kept));
}

void Notices::Check(app::AppContext& app) {
    base::assertMainThread("Notices::Check");
    // One read runs at a time. Calls made meanwhile, however many, are joined into one further
    // check after the reply.
    if (_checking) {
        _checkAgain = true;
        return;
    }
    _checking = true;
    app.coins.Read(app::services::CoinServer::Always(), "wallet", Marks(app),
                   [this, &app](const json* reply, const app::services::CoinServer::Failure&) {
                       // Cleared before the repeat below, since Check would otherwise just set
                       // _checkAgain and return. A failed read comes without a reply and leaves
                       // the marks as they were, so the next check asks from the same point.
                       _checking = false;
                       if (reply != nullptr)
                           TakeNews(app, *reply);
                       // The flag is reset before Check runs, so one request leads to one repeat
                       // and not to an endless chain.
                       if (std::exchange(_checkAgain, false))
                           Check(app);
                   });
}

void Notices::OnSignedInFrame(app::AppContext& app) {
    const platform::Clock* clock = platform::Get().clock;
    if (clock == nullptr)
        return;
    const base::DateTime now = clock->LocalNow();
    // The first frame only starts the interval; the first check comes kCheckSeconds later.
    if (!_lastCheck) {
        _lastCheck = now;
    } else if (now.SecondsSince(*_lastCheck) >= kCheckSeconds) {
        _lastCheck = now;
        Check(app);
    }
}

// Announces shares that were just collected and remembers their entry ids. The entry mark is not
// raised, because other entries below these ids may still be untold.
void Notices::SharesCollected(app::AppContext& app, int64_t coins, const std::vector<int64_t>& entries) {
    base::assertMainThread("Notices::SharesCollected");
    app.announcements.AddReferralCoins(coins);
    const std::string uid = account(app);
    auto& all = allMarks();
    SeenMarks kept = all.contains(uid) ? all.at(uid) : SeenMarks{};
    for (int64_t id : entries)
        if (!kept.known || id > kept.entry)
            kept.told.push_back(id);
    // The newest ids sit at the end, so the surplus goes from the front: of 53 ids the first 3 are
    // dropped.
    if (kept.told.size() > kToldKept)
        kept.told.erase(kept.told.begin(), kept.told.end() - kToldKept);
    keepMarks(uid, std::move(kept));
}

void Notices::Add(std::string text) {
    // Newest first, so the cut below removes the oldest notice.
    _notices.insert(_notices.begin(), std::move(text));
    if (_notices.size() > kKept)
        _notices.resize(kKept);
    // Unread notices can be pushed out of the list too, so the count stops at the number still
    // held.
    _unread = std::min(_unread + 1, _notices.size());
}

const std::vector<std::string>& Notices::All() const {
    return _notices;
}

std::size_t Notices::Unread() const {
    return _unread;
}

void Notices::MarkRead() {
    _unread = 0;
}

std::string NoticesPanel::BadgeLabel(std::size_t count) {
    return count == 0 ? std::string("\u2709") : fmt::format("\u2709 {0}", count);
}

void NoticesPanel::OnFrame() {
    // Updated before the panel is tested, because the badge has to follow the count while the
    // panel is closed.
    if (badge)
        badge->label = BadgeLabel(context<app::AppContext>().notices.Unread());
    if (!panel || !panel->attached() || !panel->node().activeSelf())
        return;
    const auto& all = context<app::AppContext>().notices.All();
    // Lines beyond the last notice are emptied, and notices beyond the last line are not shown.
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i]->text = i < all.size() ? all[i] : std::string();
    if (emptyText)
        emptyText->text =
            all.empty() ? "Nothing new yet. Payouts, friends' shares and powerups that end soon show here."
                        : std::string();
}

void NoticesPanel::Open() {
    if (!panel || !panel->attached())
        return;
    panel->node().SetActive(true);
    // While this is set, GameHandlerScript holds back queued announcements, so none opens over the
    // panel.
    context<app::AppContext>().shell.popupOpen = true;
    // Fills the lines at once, so the panel does not show old text until the next frame.
    OnFrame();
    context<app::AppContext>().notices.MarkRead();
}

void NoticesPanel::Close() {
    // Only an open panel may clear popupOpen; otherwise closing it twice could release the flag
    // while another popup holds it.
    if (panel && panel->attached() && panel->node().activeSelf()) {
        panel->node().SetActive(false);
        context<app::AppContext>().shell.popupOpen = false;
    }
}

}  // namespace app::shell
