/*
 * Builds the payouts, history, odds and draws screens, and the row of buttons that leads to the
 * first three. For the screens with a script, the build function creates the labels and sets
 * `self`; OnCreate then uses both to send its first request, so they must be in place before it
 * runs. Replies arrive later and reach the labels through a weak reference, so an answer for a
 * closed screen is dropped. The odds screen needs no server: it prints what the shared rules
 * publish. The draws screen recomputes past results with the shared derivation and compares them
 * with the server's.
 */
#include "app/records/RecordsScreens.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "app/AppContext.h"
#include "app/services/CoinServer.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/Notices.h"
#include "app/shell/SceneSwitcherScript.h"
#include "app/shell/ShellLayout.h"
#include "base/Executors.h"
#include "base/Task.h"
#include "base/Text.h"
#include "rules/Fair.h"
#include "rules/Odds.h"

using app::shell::SceneSwitcherScript;

namespace app::records {

namespace {

using app::services::CoinServer;
using nlohmann::json;

// "24/12/2026 21:03" in UTC for a time in milliseconds since the epoch.
std::string formatTime(std::int64_t unixMillis) {
    // The division drops the milliseconds, and gmtime_r keeps the result independent of the
    // device's time zone.
    const std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    // tm_mon counts from 0 and tm_year from 1900, so 11 and 126 print as 12/2026.
    return fmt::format("{:02}/{:02}/{} {:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                       tm.tm_min);
}

// Used both as the limit of a history request and as the number of label rows, so that a full page
// fits the screen.
constexpr int kRows = 8;
constexpr int kPayoutsShown = 2;  // each with room for a reason of several lines
constexpr engine::Color kBarBack{200, 204, 220, 255};
constexpr engine::Color kBarFront{40, 140, 80, 255};

// Only gains need a sign added: 50 becomes "+50", while -20 brings its own minus and 0 stays bare.
std::string signedAmount(std::int64_t amount) {
    return amount > 0 ? fmt::format("+{}", amount) : fmt::format("{}", amount);
}

// One decimal is kept even for whole multipliers: 2 gives "x2.0".
std::string multiplierText(double m) {
    std::string t = fmt::format("{:.1f}", m);
    return "x" + t;
}

app::shell::ShellParts shellFor(engine::Scene& scene) {
    app::shell::ShellOptions options;
    options.ads = false;
    return app::shell::AddShell(scene, options);
}

// Without a switcher the tap does nothing, which lets callers pass on whatever they found.
void goTo(const std::shared_ptr<SceneSwitcherScript>& switcher, std::string scene) {
    if (switcher)
        switcher->GoToScene(scene);
}

// Asks the server for `function` on behalf of a screen: the reply goes to its Show, a failure to its
// status line; nothing happens once the screen has gone.
template <class Script>
void showReplyOf(CoinServer& coins, const std::weak_ptr<Script>& screen, const char* function,
                 platform::FunctionData data) {
    // The callback holds the weak reference, not the screen, and locks it only when the reply is
    // there. Script needs a `status` label and a Show that takes the JSON reply.
    coins.Read(screen, function, std::move(data), [screen](const json* reply, const std::string& error) {
        auto me = screen.lock();
        if (!me)
            return;
        if (!reply) {
            me->status->text = error;
            return;
        }
        me->Show(*reply);
    });
}

}  // namespace

// --- Payouts -------------------------------------------------------------------------------------

void PayoutsScript::OnCreate() {
    status->text = "Loading...";
    // With the news' marks: a payout paid or rejected shows here and is told in the notices at once.
    app::AppContext& app = context<app::AppContext>();
    showReplyOf(app.coins, self, "payouts", app.notices.Marks(app));
}

// One reply serves two purposes: the notices take their news from it first, then the labels are
// filled. Members that are missing fall back to zero or empty text.
void PayoutsScript::Show(const json& reply) {
    app::AppContext& app = context<app::AppContext>();
    app.notices.TakeNews(app, reply);
    const std::int64_t balance = reply.value("balance", std::int64_t{0});
    const std::int64_t minimum = reply.value("minimum", std::int64_t{0});
    progress->text = fmt::format("{} of {} coins needed", balance, minimum);
    if (barFill) {
        // The bar is 600 wide when full: 750 of 3000 coins give a share of 0.25 and a width of
        // 150. The share is capped at 1, and a minimum of zero counts as reached, which also
        // avoids dividing by zero.
        const double share = minimum > 0 ? std::min(1.0, static_cast<double>(balance) / minimum) : 1.0;
        barFill->rect.width = static_cast<float>(600.0 * share);
    }
    // Zero, which also stands in for a missing member, means that no waiting time applies.
    const std::int64_t nextAt = reply.value("nextCashoutAt", std::int64_t{0});
    next->text = nextAt == 0 ? "Next cashout: now" : "Next cashout: " + formatTime(nextAt) + " UTC";
    // Anything but an array is treated as an empty list, so the code below can index and count
    // without further checks.
    const json list =
        reply.contains("payouts") && reply["payouts"].is_array() ? reply["payouts"] : json::array();
    // Counts the whole list, although only the first kPayoutsShown entries get lines below.
    status->text = list.empty() ? "No payouts yet"
                                : base::countOf(static_cast<int64_t>(list.size()), "payout", "payouts") +
                                      ", newest first";
    // Cleared up front, because the loop below writes only the lines of payouts that exist.
    for (auto& line : lines)
        line->text.clear();
    for (std::size_t i = 0; i < list.size() && i < kPayoutsShown; ++i) {
        const json& p = list[i];
        std::string euros = p.value("amountEur", "");
        std::string state = p.value("state", "");
        if (state == "in-review")
            state = "in review";  // the server's reason line names the support contact
        lines[i * 3]->text = fmt::format("{} coins {}{} - {}", p.value("coins", std::int64_t{0}),
                                         euros.empty() ? "" : "EUR ", euros, state);
        lines[i * 3 + 1]->text = "Requested " + formatTime(p.value("requestedAt", std::int64_t{0}));
        // The detail line has an order of precedence: a payment reference replaces any reason,
        // then comes the server's own reason, and only a granted payout with neither shows its
        // destination.
        std::string why = p.value("reasonText", "");
        if (p.contains("reference"))
            why = "Paid, reference " + p["reference"].get<std::string>();
        else if (why.empty() && p.value("state", "") == "granted")
            why = "Payable, to " + p.value("destination", "");
        lines[i * 3 + 2]->text = why;
    }
    const std::string address = reply.value("support", "");
    if (support)
        support->text = address.empty() ? std::string() : "Questions about a payout? Write to " + address;
}

void BuildPayoutsScene(engine::Scene& scene) {
    const app::shell::ShellParts shell = shellFor(scene);
    engine::Node& content = *shell.content;
    auto script = content.AddChild("PayoutsHandler").AddComponent<PayoutsScript>();
    script->self = script;
    app::shell::AddLabel(content, "Title", {60, 140, 600, 70}, "Payouts", 48);
    script->progress = app::shell::AddLabel(content, "MinimumProgress", {60, 220, 600, 50}, "", 28);
    app::shell::AddPanel(content, "MinimumBar", {60, 280, 600, 30}, kBarBack);
    // Starts with no width at the same left edge as the bar behind it; Show changes the width
    // alone.
    script->barFill = &app::shell::AddPanel(content, "MinimumBarFill", {60, 280, 0, 30}, kBarFront);
    script->next = app::shell::AddLabel(content, "NextCashout", {60, 330, 600, 50}, "", 28);
    script->status = app::shell::AddLabel(content, "PayoutsStatus", {60, 390, 600, 50}, "", 28);
    // The push order within a pass is what Show relies on for its i * 3 arithmetic. Blocks start
    // at 460 and 760, and the last detail ends at 1045, just above the support line at 1065.
    for (int i = 0; i < kPayoutsShown; ++i) {
        const float y = 460.0f + 300.0f * static_cast<float>(i);
        script->lines.push_back(app::shell::AddLabel(content, fmt::format("Payout{}Summary", i),
                                                     {60, y, 600, 50}, "", 30, engine::TextAlignment::Left));
        script->lines.push_back(app::shell::AddLabel(content, fmt::format("Payout{}Date", i),
                                                     {60, y + 50, 600, 45}, "", 28,
                                                     engine::TextAlignment::Left));
        script->lines.push_back(app::shell::AddLabel(content, fmt::format("Payout{}Detail", i),
                                                     {60, y + 95, 600, 190}, "", 28,
                                                     engine::TextAlignment::Left));
    }
    script->support = app::shell::AddLabel(content, "PayoutsSupport", {60, 1065, 600, 45}, "", 26);
}

// --- History -------------------------------------------------------------------------------------

void HistoryScript::OnCreate() {
    load();
}

// Loads the page named by the last cursor. A cursor that is not above zero sends no "before",
// which asks for the newest entries. The cursor list must never be empty here; Newer keeps its
// first entry for that reason.
void HistoryScript::load() {
    status->text = "Loading...";
    platform::FunctionData data{{"limit", std::int64_t{kRows}}};
    if (_cursors.back() > 0)
        data["before"] = _cursors.back();
    showReplyOf(context<app::AppContext>().coins, self, "history", data);
}

void HistoryScript::Show(const json& reply) {
    const json entries =
        reply.contains("entries") && reply["entries"].is_array() ? reply["entries"] : json::array();
    // A missing, null or non-integer "next" becomes 0, which Older reads as there being no older
    // page.
    _next =
        reply.contains("next") && reply["next"].is_number_integer() ? reply["next"].get<std::int64_t>() : 0;
    // Goes over all rows rather than all entries, so a short last page blanks the rows left from
    // the page before.
    for (int i = 0; i < kRows; ++i) {
        if (static_cast<std::size_t>(i) >= entries.size()) {
            what[i]->text.clear();
            detail[i]->text.clear();
            continue;
        }
        const json& e = entries[static_cast<std::size_t>(i)];
        what[i]->text =
            fmt::format("{} {}", e.value("what", ""), signedAmount(e.value("amount", std::int64_t{0})));
        // A row reads like "24/12/2026 21:03 x1.5 balance 900"; an entry without a multiplier
        // counts as x1.0.
        detail[i]->text =
            fmt::format("{} {} balance {}", formatTime(e.value("at", std::int64_t{0})),
                        multiplierText(e.value("multiplier", 1.0)), e.value("balanceAfter", std::int64_t{0}));
    }
    // There is one cursor for each page opened so far, so their number is the page number.
    status->text = entries.empty() ? "No coin movements yet" : fmt::format("Page {}", _cursors.size());
}

// Cursors form a stack, with the page on screen on top. From page 1 with _next at 420, this pushes
// 420, load sends it as "before", and the status then says "Page 2".
void HistoryScript::Older() {
    if (_next == 0)
        return;
    _cursors.push_back(_next);
    load();
}

// Removing the top uncovers the cursor that loaded the newer page, which is then fetched again.
// The first cursor stays, as load reads the last one unconditionally.
void HistoryScript::Newer() {
    if (_cursors.size() <= 1)
        return;
    _cursors.pop_back();
    load();
}

void BuildHistoryScene(engine::Scene& scene) {
    const app::shell::ShellParts shell = shellFor(scene);
    engine::Node& content = *shell.content;
    // Attached first so that the labels below can be stored in it and the buttons bound to it.
    auto script = content.AddChild("HistoryHandler").AddComponent<HistoryScript>();
    script->self = script;
    app::shell::AddLabel(content, "Title", {60, 140, 600, 70}, "Coin history", 48);
    script->status = app::shell::AddLabel(content, "HistoryStatus", {60, 215, 600, 45}, "", 28);
    // `what` and `detail` grow together, so one index names both labels of a row. The eighth row
    // starts at 935 and ends at 1025, above the buttons at 1040.
    for (int i = 0; i < kRows; ++i) {
        const float y = 270.0f + 95.0f * static_cast<float>(i);
        script->what.push_back(app::shell::AddLabel(content, fmt::format("Entry{}What", i), {40, y, 640, 45},
                                                    "", 30, engine::TextAlignment::Left));
        script->detail.push_back(app::shell::AddLabel(content, fmt::format("Entry{}Detail", i),
                                                      {40, y + 45, 640, 45}, "", 28,
                                                      engine::TextAlignment::Left));
    }
    app::shell::AddButton(content, "NewerButton", {60, 1040, 280, 90}, "Newer",
                          app::shell::Bind(script, [](HistoryScript& h) { h.Newer(); }));
    app::shell::AddButton(content, "OlderButton", {380, 1040, 280, 90}, "Older",
                          app::shell::Bind(script, [](HistoryScript& h) { h.Older(); }));
}

// --- Odds ----------------------------------------------------------------------------------------

void BuildOddsScene(engine::Scene& scene) {
    const app::shell::ShellParts shell = shellFor(scene);
    engine::Node& content = *shell.content;
    // Everything on this screen is taken from the rules' published figures, so it changes with
    // them and needs no script to fill it later.
    const auto odds = rules::odds::published();
    app::shell::AddLabel(content, "Title", {60, 140, 600, 70}, "Odds", 48);
    app::shell::AddLabel(content, "WheelCaption", {40, 215, 640, 45}, "Wheel spin, before multipliers", 30);
    float y = 265;
    // Probabilities are fractions: 0.25 is printed as 25.0%. Each band moves `y` on, so the blocks
    // below follow however many bands there are.
    for (const auto& band : odds.bands) {
        app::shell::AddLabel(content, fmt::format("Band{}", band.name), {60, y, 600, 42},
                             fmt::format("{}: {}-{} coins, {:.1f}%", band.name, band.coinsFrom, band.coinsTo,
                                         band.probability * 100.0),
                             28, engine::TextAlignment::Left);
        y += 42;
    }
    // Entries are separated by commas, and the last is recognised by its multiplier, so the
    // multipliers must differ from one another. The {:g} format drops trailing zeros: x2 but x1.5.
    std::string expected = "Coins expected per spin:";
    for (const auto& [m, coins] : odds.expectedPerMultiplier)
        expected += fmt::format(" {:.1f} (x{:g}){}", coins, m,
                                m == odds.expectedPerMultiplier.back().first ? "" : ",");
    app::shell::AddLabel(content, "ExpectedCoins", {60, y, 600, 84}, expected, 28,
                         engine::TextAlignment::Left);
    y += 94;
    app::shell::AddLabel(content, "HighLowCaption", {40, y, 640, 45}, "High-Low: payout, chance to win", 30);
    y += 50;
    // Two to a row, each cell short enough for the smallest window.
    for (std::size_t i = 0; i < odds.highLow.size(); ++i) {
        const auto& row = odds.highLow[i];
        // Even entries go left and odd ones right, and `y` moves down only after a right-hand
        // cell.
        const float x = i % 2 == 0 ? 60.0f : 370.0f;
        app::shell::AddLabel(content, fmt::format("HighLow{}", i), {x, y, 290, 42},
                             fmt::format("{}x: {:.1f}%", row.multiplier, row.winHigh * 100.0), 28,
                             engine::TextAlignment::Left);
        if (i % 2 == 1)
            y += 42;
    }
    app::shell::AddButton(content, "CheckDrawsButton", {185, 1050, 350, 90}, "Check my draws",
                          [switcher = shell.sceneSwitcher] { goTo(switcher, "DrawsScene"); });
}

// --- Draws ---------------------------------------------------------------------------------------

namespace {

// Totals over all the seeds. When `error` is set it is shown instead of the counts, which would
// cover only part of the draws.
struct Verification {
    std::int64_t checked = 0, matched = 0, seeds = 0;
    bool hashesHold = true;
    std::string error;
};

// Fetches every draw of every revealed seed and recomputes it here, with the shared derivation.
// `coins` outlives the screen and so the verification: the app's context owns it.
base::Task<void> verifyAll(CoinServer& coins, std::weak_ptr<DrawsScript> alive, std::vector<json> seeds) {
    // The reference to the screen and the seeds are taken by value: they have to live in the
    // coroutine's frame, since the caller goes on as soon as the first request suspends it.
    Verification v;
    for (const json& seed : seeds) {
        const std::string server = seed.value("serverSeed", "");
        const std::string client = seed.value("clientSeed", "");
        ++v.seeds;
        // One mismatch keeps this false for the rest of the run. The revealed server seed must
        // hash to the value listed with it; otherwise it is not the seed that hash stood for.
        v.hashesHold = v.hashesHold && rules::fair::seedHash(server) == seed.value("seedHash", "");
        // Below zero means that no page has been read yet, which leaves 0 usable as a real draw
        // number.
        std::int64_t after = -1;
        // Reads the draws page by page, each request going on after the last number received. It
        // ends on a failure, on an empty page or when the reply names no "next".
        for (;;) {
            platform::FunctionData data{{"seedId", seed.value("id", std::int64_t{0})},
                                        {"limit", std::int64_t{500}}};
            if (after >= 0)
                data["after"] = after;
            auto call = co_await coins.Request("draws", data, false).Settled();
            if (!call.IsCompleted()) {
                // This break leaves only the page loop; the check after it then ends the loop over
                // the seeds as well.
                v.error = call.Error();
                break;
            }
            const json& result = call.Result();
            const json draws = result.value("draws", json::array());
            if (!draws.is_array() || draws.empty())
                break;
            for (const json& d : draws) {
                const auto game =
                    d.value("game", "") == "wheel" ? rules::fair::Game::Wheel : rules::fair::Game::HighLow;
                ++v.checked;
                // The comparison adds 1 for a match and 0 otherwise, so `matched` can never exceed
                // `checked`.
                v.matched += rules::fair::draw(game, server, client, d.value("number", std::int64_t{0})) ==
                             d.value("result", std::int64_t{-1});
            }
            after = draws.back().value("number", std::int64_t{0});
            if (!result.contains("next") || result["next"].is_null())
                break;
        }
        if (!v.error.empty())
            break;
    }
    // The labels are touched on the main queue, wherever the coroutine was last resumed. The
    // screen may have closed during the requests, so it is looked up only now, and the totals
    // travel as a copy.
    base::mainQueue().Post([alive, v] {
        auto me = alive.lock();
        if (!me)
            return;
        // The failure comes first, then the case with nothing to check, then the counts, for
        // example "998 of 1000 draws matched under 2 revealed seeds".
        if (!v.error.empty())
            me->result->text = v.error;
        else if (v.seeds == 0)
            me->result->text = "No revealed seed yet: start a new seed first";
        else
            me->result->text =
                fmt::format("{} of {} draws matched under {} revealed seeds{}", v.matched, v.checked, v.seeds,
                            v.hashesHold ? "" : "; a seed does not match its hash");
    });
}

}  // namespace

// Does not go through showReplyOf, because here a failure belongs in the hash label and the reply
// goes to ShowSeed.
void DrawsScript::OnCreate() {
    result->text = "";
    context<app::AppContext>().coins.Read(self, "fairness", {},
                                          [weak = self](const json* reply, const std::string& error) {
                                              if (auto me = weak.lock()) {
                                                  if (reply)
                                                      me->ShowSeed(*reply);
                                                  else
                                                      me->hash->text = error;
                                              }
                                          });
}

// A hash of 64 characters is split into two lines of 32 to fit the label; any other length is
// shown unsplit. Used for the first load and again after a rotation.
void DrawsScript::ShowSeed(const json& reply) {
    const std::string h = reply.value("seedHash", "");
    hash->text = h.size() == 64 ? h.substr(0, 32) + "\n" + h.substr(32) : h;
    client->text = "Client seed: " + reply.value("clientSeed", "");
}

// Asks the server for a new seed, which reveals the one in use. The busy flag holds off a second
// rotation and a check until the answer is there.
void DrawsScript::Rotate() {
    if (_busy)
        return;
    _busy = true;
    platform::FunctionData data;
    // An empty field sends no "clientSeed" at all, rather than an empty one.
    if (clientSeedField && !clientSeedField->text.empty())
        data["clientSeed"] = clientSeedField->text;
    context<app::AppContext>().coins.Change(
        self, "rotateSeed", data, [weak = self](const json* reply, const std::string& error) {
            auto me = weak.lock();
            if (!me)
                return;
            // Cleared before the reply is looked at, so that a failed rotation does not leave both
            // buttons dead.
            me->_busy = false;
            if (!reply) {
                me->result->text = error;
                return;
            }
            me->ShowSeed(*reply);
            me->result->text = "The old seed is revealed: check your draws";
        });
}

// Works in two steps: "fairness" supplies the list of revealed seeds, then verifyAll fetches and
// recomputes their draws and writes the outcome into `result`.
void DrawsScript::Verify() {
    if (_busy)
        return;
    result->text = "Checking...";
    CoinServer& coins = context<app::AppContext>().coins;
    coins.Read(self, "fairness", {}, [weak = self, &coins](const json* reply, const std::string& error) {
        auto me = weak.lock();
        if (!me)
            return;
        if (!reply) {
            me->result->text = error;
            return;
        }
        // Copied out of the reply because the check goes on after this callback has returned.
        // Without a "revealed" array the list stays empty, and verifyAll reports that there is no
        // revealed seed yet.
        std::vector<json> seeds;
        if (reply->contains("revealed") && (*reply)["revealed"].is_array())
            for (const auto& s : (*reply)["revealed"])
                seeds.push_back(s);
        (void)verifyAll(coins, weak, std::move(seeds));
    });
}

void BuildDrawsScene(engine::Scene& scene) {
    const app::shell::ShellParts shell = shellFor(scene);
    engine::Node& content = *shell.content;
    auto script = content.AddChild("DrawsHandler").AddComponent<DrawsScript>();
    script->self = script;
    app::shell::AddLabel(content, "Title", {60, 140, 600, 70}, "Check my draws", 48);
    app::shell::AddLabel(content, "HashCaption", {40, 220, 640, 45}, "SHA-256 of the seed in use", 28);
    script->hash = app::shell::AddLabel(content, "SeedHash", {40, 270, 640, 90}, "", 28);
    script->client = app::shell::AddLabel(content, "ClientSeed", {40, 370, 640, 45}, "", 28);
    app::shell::AddLabel(content, "NewSeedCaption", {40, 440, 640, 45}, "Your own client seed (optional)",
                         28);
    // Optional input: Rotate reads it only at the moment of the tap.
    script->clientSeedField =
        app::shell::AddInput(content, "ClientSeedField", {85, 495, 550, 90}, "any text");
    app::shell::AddButton(content, "NewSeedButton", {110, 610, 500, 90}, "Reveal, start a new seed",
                          app::shell::Bind(script, [](DrawsScript& d) { d.Rotate(); }));
    app::shell::AddButton(content, "VerifyButton", {110, 730, 500, 90}, "Check past draws",
                          app::shell::Bind(script, [](DrawsScript& d) { d.Verify(); }))
        ->isDefault = true;
    script->result = app::shell::AddLabel(content, "VerifyResult", {40, 850, 640, 140}, "", 30);
}

// Needs the shell in the scene beforehand, as the switcher is looked up on its "GameHandler" node.
// If it is not found, the buttons still appear but goTo ignores their taps.
void AddRecordsButtons(engine::Scene& scene, engine::Node& parent, int y) {
    engine::Node* shellNode = scene.FindNode("GameHandler");
    auto switcher = shellNode ? shellNode->GetComponent<SceneSwitcherScript>() : nullptr;
    const struct {
        const char* name;
        const char* label;
        const char* scene;
    } buttons[] = {{"PayoutsButton", "Payouts", "PayoutsScene"},
                   {"HistoryButton", "History", "HistoryScene"},
                   {"OddsButton", "Odds", "OddsScene"}};
    // Three buttons of 200 with gaps of 20 start at 45, 265 and 485 and end at 685.
    float x = 45;
    for (const auto& b : buttons) {
        // The callback owns its scene name as a string, so it does not depend on this function's
        // local array.
        app::shell::AddButton(parent, b.name, {x, static_cast<float>(y), 200, 80}, b.label,
                              [switcher, target = std::string(b.scene)] { goTo(switcher, target); });
        x += 220;
    }
}

}  // namespace app::records
