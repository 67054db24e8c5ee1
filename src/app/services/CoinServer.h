// The app's one way to call a function of the backend. The server keeps the player's coins: every
// reply that carries the wallet (its "balance" and "multiplier" members) is written into the player's
// state (app::models::PlayerState, the app context's),
// the server's figures winning over the device's, and the player record is saved as the offline cache
// (same file, same seal). Nothing here shows anything to the player; callers pick their own popups.
//
//  - Read: a call without an operation id (records, the wallet, serving an ad). Asked once.
//  - Change: a state-changing call. `data` gets a fresh operation id "op" (unless it has one); when
//    the reply is lost (the call ends canceled: time-out, broken connection), the call is made once
//    more with the same id, so the server answers its first outcome and nothing happens twice. When
//    even that retry gets no answer, the next change first takes the wallet again: the server may
//    have acted on the lost one.
//  - Request: the same as a task, for coroutines on worker threads.
//
// Every wallet is applied on the main thread, in one step with the `done` it came with (or, for a
// Request, posted there), so screens read it between frames and never half of it.
//
// Failures, in the player's words: no backend, or no reply even after the retry, gives kNoConnection;
// a busy (unavailable) or throttled server is asked again with the same id after its Retry-After or
// a growing pause (1, 2 s), at most three times and never past a wait of 10 s, then gives RetryText,
// which says when to try again; any other refusal of the server gives the server's message text.
// A Request's task faults with a platform::BackendFailure carrying that text and the failure's kind.
//
// The app's context owns the one instance. Its calls run on workers and hand their results to the
// main thread through the main queue (the wallet, then `done`), which is the one way work comes back;
// the service outlives them: its owner waits until PendingCalls() is 0 before it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/enums/Enums.h"
#include "base/DateTime.h"
#include "base/Task.h"
#include "platform/Backend.h"

namespace app::models {
struct PlayerState;
}

namespace app::services {

class SaveService;

class CoinServer {
  public:
    // Every wallet is applied to `player` (on the main thread) and saved through `saves` as the
    // offline cache.
    CoinServer(SaveService& saves, app::models::PlayerState& player) : _saves(saves), _player(player) {}
    CoinServer(const CoinServer&) = delete;
    CoinServer& operator=(const CoinServer&) = delete;

    static constexpr const char* kNoConnection =
        "There's an error connecting to a server. Please try again later";

    // Why a call failed: the text for the player and the kind of failure, which is what a caller
    // chooses by (Unreachable: no answer came, so the server may not have the request at all). It
    // reads as its text, so a caller that only shows it takes a `const std::string&`.
    struct Failure {
        std::string text;
        platform::FailureKind kind = platform::FailureKind::Unreachable;
        bool empty() const { return text.empty(); }
        operator const std::string&() const { return text; }  // NOLINT: the text is what is shown
    };

    // `reply` is the function's reply as JSON (members the wire carries as JSON text are parsed back),
    // its wallet already in the player's state unless deferred; it is null when the call failed, and
    // `failure` then says why.
    using Done = std::function<void(const nlohmann::json* reply, const Failure& failure)>;

    // When the reply's wallet reaches the player's state: at once, or when the caller shows the outcome (a
    // wheel that is still turning, numbers still rolling) by calling ApplyWallet itself.
    enum class Wallet { Apply, Defer };

    // `done` runs on the main thread, and only while `alive` lives: a reply to a screen that has gone
    // is dropped (what the server did stays done, and its wallet is applied all the same, deferred
    // or not).
    void Read(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done);
    void Change(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done,
                Wallet wallet = Wallet::Apply);

    // An `alive` that never expires, for a result that must be handled even after its screen left.
    static std::weak_ptr<void> Always();

    // Ends with the reply (wallet applied), faulted with the player's text otherwise. Any thread;
    // a coroutine awaiting it resumes where it was started.
    base::Task<nlohmann::json> Request(std::string name, platform::FunctionData data, bool changes);

    // Takes the wallet from the server into the player's state and saves the record: at sign-in, once
    // the record is loaded, and when the app is back online. Ends false (the state as it was) when the
    // server could not be asked.
    base::Task<bool> SyncWallet();

    // The wallet a reply carries, read whole: its balance and counters (each only when present), the
    // multiplier with its end as the active powerup, the server's flag and the version.
    struct ServerWallet {
        int32_t balance = 0;
        std::optional<int32_t> adsWatched, coinsFromPoll, earnedFromRef, highLowWinnings, spentOnPowerups;
        app::enums::PowerupEnum::PowerupType powerup = app::enums::PowerupEnum::PowerupType::None;
        float multiplier = 1.0f;
        base::DateTime powerupEnds = base::DateTime::MinValue();
        std::optional<bool> flagged;  // the server's "ch" flag, when the reply names it
        std::optional<int64_t> version;
    };
    // None for a reply without a wallet (its "balance" and "multiplier").
    static std::optional<ServerWallet> WalletOf(const nlohmann::json& reply);

    // Main thread. Writes the wallet of `reply` into the player's state as one value (the server's
    // flag as the state's flag) and starts a save.
    // False, changing nothing, for a reply without a wallet or with a wallet version older than the
    // last one applied for this account: the newest version wins, whatever order replies arrive in.
    bool ApplyWallet(const nlohmann::json& reply);

    // Calls started here that have not ended yet (wallet applied, result posted). Tests let these end
    // before they drop their fakes; a call started on the main thread needs frames to end.
    int PendingCalls() const;

    // What the player is told of a busy or throttled server that is to be asked again after `wait`.
    static std::string RetryText(const platform::BackendFailure& failure, std::chrono::milliseconds wait);

    // A fresh operation id "<kind>-<random hex>" (kind: letters, digits, '-' or '_'), not drawn from
    // the game's random source, whose draws tests script.
    static std::string NewOperationId(std::string_view kind);

  private:
    struct Calls;
    SaveService& _saves;
    app::models::PlayerState& _player;  // main thread
    std::atomic<int> _pendingCalls{0};
    // Set when a change got no answer even on its retry: the server may have acted on it, so what the
    // app shows may be behind, and the next change first takes the wallet again.
    std::atomic<bool> _walletUnsure{false};
};

}  // namespace app::services
