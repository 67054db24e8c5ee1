/*
 * Plays one simulated player from account creation to the final report. A Session drives the app's
 * own services over a RecordingBackend: it must create the account, open the mailed link and sign
 * in, in that order, before its rounds of spins, sign-ins and cashouts begin. Each action runs
 * through step(), which times it, and waits in ended(), which also does the main thread's queued
 * work. The app state in _app carries wallet and codes from one action to the next. Two kinds of
 * line go to stdout: the player's code, and at the end the result with timings, coins and errors.
 */
#include "Player.h"

#include <httplib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "RecordingBackend.h"
#include "adapters/device/SystemClock.h"
#include "adapters/device/SystemRandom.h"
#include "adapters/files/PosixPaths.h"
#include "adapters/files/PosixStorage.h"
#include "app/AppContext.h"
#include "app/accounts/PostSignInSequence.h"
#include "app/models/WithdrawInfo.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/Announcements.h"
#include "app/shell/GameHandlerScript.h"
#include "base/Executors.h"
#include "platform/Platform.h"

namespace players {

namespace {

using app::repositories::RealTimeDatabase;
using app::services::CoinServer;
using app::services::SaveService;
using Clock = std::chrono::steady_clock;
// Bounds a single wait in ended(), not a whole step: a spin makes three calls one after the other,
// so it can wait up to three times 60 s. Giving up does not cancel the task.
constexpr auto taskLimit = std::chrono::seconds(60);
constexpr const char* password = "load test secret";

// Keeps the first few error lines, for the report.
class ErrorLog final : public platform::Log {
  public:
    void Debug(std::string_view) override {}
    void Info(std::string_view) override {}
    // The count goes on after the list is full: after seven errors the report says 7 and shows the
    // first five.
    void Error(std::string_view line) override {
        std::lock_guard lock(_mutex);
        ++_count;
        if (_first.size() < 5)
            _first.emplace_back(line);
    }
    nlohmann::json report() const {
        std::lock_guard lock(_mutex);
        return {{"count", _count}, {"first", _first}};
    }

  private:
    mutable std::mutex _mutex;
    int _count = 0;
    std::vector<std::string> _first;
};

// Waits for the task, running what the app hands to its main thread meanwhile (the wallets of the
// replies, steps that go on there): this thread is the player's main thread.
template <class T>
bool ended(const base::Task<T>& task) {
    // The wait is cut into 2 ms slices so that the queue is drained between them. A task that
    // depends on a step queued for this thread could not finish if the thread simply blocked on
    // it.
    const auto until = std::chrono::steady_clock::now() + taskLimit;
    auto status = base::TaskStatus::Pending;
    while ((status = task.WaitFor(std::chrono::milliseconds(2))) == base::TaskStatus::Pending &&
           std::chrono::steady_clock::now() < until)
        base::mainQueue().Drain();
    // The loop stops without draining once the task has ended, so work queued by its completion is
    // run here, before the caller reads the player's state.
    base::mainQueue().Drain();
    // False covers a timeout as well as a task that failed, so callers read Result() only after
    // true.
    return status == base::TaskStatus::Completed;
}

// The link in the mail to `email`. `seen` keeps the files already read, so that each player reads
// each message once however long the mail takes.
std::string verificationLink(const std::vector<std::string>& outboxes, const std::string& email,
                             std::set<std::string>& seen) {
    static const std::regex link(R"(https?://[^\s]+/auth/verify\?token=[A-Za-z0-9_%-]+)");
    for (const auto& dir : outboxes) {
        // With the error code, a folder that cannot be opened gives an empty range instead of an
        // exception, and the search goes on with the next one.
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
            // The extension is tested first, so a file under another name is not marked as seen
            // and can still be read once it is named .eml. Mail for other players is marked too
            // and not opened again.
            if (f.path().extension() != ".eml" || !seen.insert(f.path().string()).second)
                continue;
            std::ifstream in(f.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string s = text.str();
            std::smatch m;
            if (s.find("To: <" + email + ">") != std::string::npos && std::regex_search(s, m, link))
                return m.str();
        }
    }
    return {};
}

bool openLink(const std::string& url) {
    auto pathStart = url.find('/', url.find("://") + 3);
    httplib::Client client(url.substr(0, pathStart));
    auto res = client.Get(url.substr(pathStart));
    return res && res->status == 200;
}

// A "referrer <code>" line from the harness, when one has arrived.
std::string referrerLine() {
    // A zero timeout makes poll() return at once. Without this test getline() would hold up the
    // play until a line came.
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return {};
    std::string line;
    if (!std::getline(std::cin, line) || line.rfind("referrer ", 0) != 0)
        return {};
    // The prefix with its space is 9 characters long, so "referrer ABC" gives "ABC".
    return line.substr(9);
}

// One player's whole state. The platform and the app hold pointers into this object, so it has to
// stay in place while their threads may run.
class Session {
  public:
    explicit Session(const PlayerOptions& o) : _o(o), _backend(optionsFor(o)), _paths(o.dataDir) {
        platform::Platform p;
        p.clock = &_clock;
        p.random = &_random;
        p.storage = &_storage;
        p.paths = &_paths;
        p.log = &_log;
        p.backend = &_backend;
        platform::Install(p);
        _app.shell.backendApp = &_backend;
        _app.shell.auth = &_backend.DefaultAuth();
        _app.shell.functions = &_backend.DefaultFunctions();
        _app.shell.backendReady = true;
        // The index keeps the players of a run apart, the run id keeps runs apart that share a
        // database.
        _email = "player" + std::to_string(o.index) + "-" + o.runId + "@load.example";
    }

    int play() {
        // The time starts before the account is created, so the setup uses up part of it. The cast
        // is needed because the seconds may be fractional while the clock counts whole ticks.
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(_o.seconds));
        if (!step("create account", [&] { return createAccount(); }) ||
            !step("verify", [&] { return verify(); }) || !signInSequence())
            return finish(1);
        std::printf("code %s\n", _app.player.referralCode.c_str());
        // Stdout is fully buffered when it is a pipe; unflushed, the code would not reach the
        // reader while the player is still playing.
        std::fflush(stdout);

        // The deadline is looked at only between rounds, so a round begun just before it is played
        // to its end. Failed steps inside a round are recorded and do not stop the player.
        while (Clock::now() < deadline) {
            for (int i = 0; i < 5; ++i)
                step("ad + spin", [&] { return spin(); });
            if (_o.referred && _app.player.referrerCode.empty()) {
                if (std::string code = referrerLine(); !code.empty())
                    step("code entry", [&] { return enterCode(code); });
            }
            signInSequence();
            // A player asks again only once the waiting period (10 s in these runs) is over.
            if (_app.player.wallet.balance >= _o.minimumCashout && _app.player.wallet.adsWatched >= 3 &&
                Clock::now() - _lastCashout >= std::chrono::seconds(10)) {
                // Set before the request, so the wait runs from its start and a refused or failed
                // attempt uses it up as well.
                _lastCashout = Clock::now();
                step("cashout", [&] { return cashout(); });
            }
        }
        return finish(0);
    }

  private:
    static adapters::HttpClientOptions optionsFor(const PlayerOptions& o) {
        adapters::HttpClientOptions h;
        h.baseUrl = o.serverUrl;
        h.ioThreads = 2;
        h.requestTimeout = std::chrono::seconds(30);
        return h;
    }

    // Runs f and files its duration under the name, whether it worked or not. An exception, such
    // as a reply field of the wrong type, becomes a logged failure, so one bad reply does not end
    // the player.
    template <class F>
    bool step(const std::string& name, F&& f) {
        auto start = Clock::now();
        bool ok = false;
        try {
            ok = f();
        } catch (const std::exception& e) {
            _log.Error(name + ": " + e.what());
        }
        _steps.add(name, Clock::now() - start, ok);
        return ok;
    }

    bool createAccount() {
        auto created = _backend.DefaultAuth().CreateAccount(_email, password);
        if (!ended(created))
            return false;
        // Kept before the profile update, which needs it; the result line then has the uid even if
        // that update fails.
        _user = created.Result();
        return ended(_backend.DefaultAuth().UpdateProfile(_user, "Player " + std::to_string(_o.index)));
    }

    bool verify() {
        if (!ended(_backend.DefaultAuth().SendVerificationEmail(_user)))
            return false;
        std::string link;
        // Lives outside the loop, so each pass opens only the files that came since the last one.
        std::set<std::string> seen;
        for (auto until = Clock::now() + std::chrono::seconds(30); link.empty() && Clock::now() < until;) {
            link = verificationLink(_o.outboxes, _email, seen);
            if (link.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !link.empty() && openLink(link);
    }

    // A sign-in followed by the steps every sign-in shares, as the login screen runs them.
    bool signInSequence() {
        bool signedIn = step("sign in", [&] {
            auto t = _backend.DefaultAuth().SignInWithPassword(_email, password);
            if (!ended(t) || !t.Result()->IsEmailVerified)
                return false;
            platform::User user = t.Result();
            _app.player.account.email = user->Email;
            _app.player.account.userId = user->UserId;
            _app.player.account.displayName = user->DisplayName;
            _app.shell.user = user;
            return true;
        });
        if (!signedIn)
            return false;
        bool sequence = step("post-sign-in steps", [&] {
            auto requests = std::make_shared<app::accounts::SignInRequests>();
            auto attempt = std::make_shared<app::accounts::SignInAttempt>(requests, _app);
            auto run = app::accounts::PostSignInSequence::Run(attempt, app::accounts::StepEnd::Normal,
                                                              app::accounts::PostSignInSequence::EmailCodes(),
                                                              [] {});
            return ended(run) && run.Result();  // true: it reached the main screen
        });
        // Timed apart and left out of the return value: a collection that fails, or that was never
        // started and so is not Valid(), shows in the figures but does not fail the sign-in.
        step("collection", [&] {
            auto collection = _app.database.LastRefBonusCollection();
            return collection.Valid() && ended(collection);
        });
        return sequence && RealTimeDatabase::IsCodeForm(_app.player.referralCode);
    }

    // A function call as the app makes it (operation id, one retry after a lost reply, the wallet
    // applied to the player's state); the reply, or nothing when it failed.
    std::optional<nlohmann::json> call(const char* name, platform::FunctionData data, bool changes) {
        auto task = _app.coins.Request(name, std::move(data), changes);
        // A task that did not fault but has no result either, as after a timeout, is logged as "no
        // reply".
        if (!ended(task)) {
            _log.Error(std::string(name) + ": " + (task.IsFaulted() ? task.Error() : "no reply"));
            return std::nullopt;
        }
        return task.Result();
    }

    // An ad watched to its end, then the spin its completion token pays for: the server draws.
    bool spin() {
        auto ad = call("adServe", {{"unit", std::string("wheel")}}, false);
        if (!ad)
            return false;
        // Each reply supplies the argument of the next call. If the field is missing, get() throws
        // and step() counts the spin as failed.
        auto completed = call("adComplete", {{"adId", (*ad)["adId"].get<std::string>()}}, true);
        if (!completed)
            return false;
        return call("spinWheel", {{"token", (*completed)["token"].get<std::string>()}}, true).has_value();
    }

    bool enterCode(const std::string& code) {
        auto reply = call("enterReferralCode", {{"code", code}}, true);
        if (!reply || !reply->contains("bonus"))
            return false;
        // Set before the save so that the save can include it. It also stops play() from looking
        // for another code, even if the save fails.
        _app.player.referrerCode = code;
        return ended(_app.saves.StartSave());
    }

    // The cashout screen's request, on the balance the server gave this player: a granted one
    // confirmed with its record, every answer followed by the server's wallet.
    bool cashout() {
        // Copied before the call, because the reply's wallet is applied to the player's state
        // while call() waits. The stored record must show the figures the request was made on.
        const int32_t coins = _app.player.wallet.balance, ads = _app.player.wallet.adsWatched,
                      poll = _app.player.wallet.coinsFromSurveys,
                      fromRef = _app.player.wallet.earnedFromReferrals,
                      highLow = _app.player.wallet.highLowWinnings,
                      spent = _app.player.wallet.spentOnPowerups;
        const std::string wallet = "wallet" + std::to_string(_o.index) + "@load.example";
        // The extra coins are the balance without survey, referral and high-low coins, with spent
        // coins added back: 1000 coins with 100, 200 and 50 of these and 30 spent give 1000 - 100
        // - 200 - 50 + 30 = 680.
        platform::FunctionData request = {{"coins", int64_t{coins}},
                                          {"email", wallet},
                                          {"adswatched", int64_t{ads}},
                                          {"extracoins", int64_t{coins} - poll - fromRef - highLow + spent},
                                          {"op", CoinServer::NewOperationId("cashout")}};
        auto answer = call("getsmth", request, true);
        const bool answered = answer.has_value();
        // Amounts may come as strings or numbers. A string is taken as it is, since dump() would
        // put quotes around it.
        auto text = [&](const char* key) {
            const auto& v = (*answer)[key];
            return v.is_string() ? v.get<std::string>() : v.dump();
        };
        if (answered && answer->contains("amount") && answer->contains("amountEur")) {
            app::models::WithdrawInfo info;
            info.Coins = coins;
            info.CoinsFromRef = fromRef;
            info.AdsWatched = ads;
            info.CashoutDate = _clock.UtcNow().FormatDayFirst();
            info.DisplayName = _app.player.account.displayName;
            info.WithdrawEmail = wallet;
            info.UserEmail = _app.player.account.email;
            info.CoinsFromPoll = poll;
            info.AmountEur = text("amountEur");
            info.AmountBtc = text("amount");
            // Not waited for here; finish() compares _granted with the records written before it
            // reports.
            _app.database.SaveWithdrawRequestToDatabase(info);
            ++_granted;
        } else if (answered && answer->contains("ch")) {
            ++_flagged;
        } else if (answered) {
            ++_refused;
        }
        // The decision carries no wallet: the server's figures after it (cleared by a grant).
        ended(_app.coins.SyncWallet());
        // True for refused and flagged requests too: the step measures whether the server
        // answered, not whether it paid.
        return answered;
    }

    int finish(int code) {
        // The record saves and the stored cashouts end on their own; let them land first. A stored
        // cashout is two requests (a key, then the record), with a moment between them.
        if (!_app.player.account.email.empty())
            ended(_app.saves.StartSave());
        // Holds once there are as many "db.set-json" samples as grants. An idle backend alone
        // proves nothing, as it may be between a cashout's two requests.
        auto stored = [&] {
            auto l = _backend.latencies();
            auto it = l.millis.find("db.set-json");
            return it != l.millis.end() && static_cast<int>(it->second.size()) >= _granted;
        };
        for (auto until = Clock::now() + std::chrono::seconds(30);
             (_backend.inFlight() > 0 || (_granted > 0 && !stored())) && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        nlohmann::json ops;
        // The prefix keeps the app's steps and the backend's single requests apart in one object.
        auto record = [&ops](const Latencies& l, const char* prefix) {
            for (const auto& [name, samples] : l.millis) {
                auto f = l.failures.find(name);
                ops[prefix + name] = {{"ms", samples}, {"failed", f == l.failures.end() ? 0 : f->second}};
            }
        };
        record(_steps, "");
        record(_backend.latencies(), "request: ");
        auto coins = [](const std::vector<Coins>& list) {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& c : list)
                out.push_back({c.op, c.value});
            return out;
        };
        nlohmann::json result = {{"index", _o.index},
                                 {"email", _email},
                                 {"uid", _user ? _user->UserId : ""},
                                 {"code", _app.player.referralCode},
                                 {"referrer", _app.player.referrerCode},
                                 {"ops", ops},
                                 {"handedOver", coins(_backend.handedOver())},
                                 {"collected", coins(_backend.collected())},
                                 {"credited", _app.announcements.ReferralCoinsDue()},
                                 {"granted", _granted},
                                 {"refused", _refused},
                                 {"flagged", _flagged},
                                 {"errors", _log.report()}};
        // dump() without indentation escapes line breaks inside strings, so the whole result stays
        // on one line.
        std::printf("result %s\n", result.dump().c_str());
        std::fflush(stdout);
        return code;
    }

    const PlayerOptions& _o;
    RecordingBackend _backend;
    app::AppContext _app;  // the app's services, as the program holds them
    adapters::SystemClock _clock;
    adapters::SystemRandom _random;
    adapters::PosixStorage _storage;
    adapters::PosixPaths _paths;
    ErrorLog _log;
    Latencies _steps;
    std::string _email;
    platform::User _user;
    int _granted = 0, _refused = 0, _flagged = 0;
    // Starts at the clock's epoch, on Linux the boot, so the first cashout does not have to wait.
    Clock::time_point _lastCashout{};
};

}  // namespace

int runPlayer(const PlayerOptions& options) {
    // Like the app, a player ends without tearing anything down: completions may still be running
    // on the worker threads when the result has been printed.
    base::bindMainThread();
    Session session(options);
    int code = session.play();
    // _exit() skips the flushing of stdio as well as the destructors, so buffered output has to go
    // out here. The function does not return after this; only an exception leaves it earlier.
    std::fflush(stdout);
    ::_exit(code);
}

}  // namespace players
