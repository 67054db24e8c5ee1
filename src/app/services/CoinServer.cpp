#include "app/services/CoinServer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include "app/models/PlayerState.h"
#include "app/services/SaveService.h"
#include "base/Executors.h"
#include "platform/Platform.h"
#include "rules/Powerups.h"
#include "rules/Uniform.h"

namespace app::services {

namespace {

nlohmann::json jsonOf(const platform::FunctionData& data) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : data) {
        if (const auto* s = std::get_if<std::string>(&value)) {
            // Lists and objects arrive as JSON text and are unpacked: "[1,2]" becomes an array,
            // while "12" stays a string. Text that only looks like JSON, such as "[hello", fails
            // to parse without throwing and is kept as it was.
            auto parsed = !s->empty() && (s->front() == '[' || s->front() == '{')
                              ? nlohmann::json::parse(*s, nullptr, false)
                              : nlohmann::json(*s);
            out[key] = parsed.is_discarded() ? nlohmann::json(*s) : parsed;
        } else if (const auto* i = std::get_if<int64_t>(&value)) {
            out[key] = *i;
        } else if (const auto* d = std::get_if<double>(&value)) {
            out[key] = *d;
        } else if (const auto* b = std::get_if<bool>(&value)) {
            out[key] = *b;
        } else {
            out[key] = nullptr;
        }
    }
    return out;
}

// A whole number member clamped to the 32-bit counters; nothing when absent or not a number.
std::optional<int32_t> counterOf(const nlohmann::json& reply, const char* key) {
    const auto it = reply.find(key);
    if (it == reply.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    // Whole numbers are clamped as integers, so 3000000000 becomes 2147483647 instead of wrapping
    // to a negative count; fractional ones go through the rules' own conversion.
    if (it->is_number_integer()) {
        const int64_t whole = it->get<int64_t>();
        return static_cast<int32_t>(std::clamp<int64_t>(whole, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    }
    return rules::saturatingCoins(value);
}

platform::Functions* readyFunctions() {
    platform::BackendApp* backend = platform::Get().backend;
    return backend != nullptr ? &backend->DefaultFunctions() : nullptr;
}

// Counts a call from its start until its coroutine frame goes (after the wallet was applied and the
// result was posted).
struct Pending {
    explicit Pending(std::atomic<int>& count) : calls(count) {
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    ~Pending() { calls.fetch_sub(1, std::memory_order_release); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    std::atomic<int>& calls;
};

platform::BackendFailure noConnection() {
    return {platform::FailureKind::Unreachable, 0, CoinServer::kNoConnection};
}

}  // namespace

// The calls' coroutines: each reaches its service through `self`, which outlives every call (its
// owner waits for PendingCalls() to reach 0 before it goes).
struct CoinServer::Calls {
    // Faults with a BackendFailure whose message is in the player's words.
    static base::Task<nlohmann::json> request(CoinServer& self, std::string name, platform::FunctionData data,
                                              bool changes) {
        const Pending pending(self._pendingCalls);
        platform::Functions* functions = readyFunctions();
        if (functions == nullptr)
            throw noConnection();
        if (changes && !data.contains("op"))
            data["op"] = CoinServer::NewOperationId(name);
        if (changes && self._walletUnsure.exchange(false)) {
            auto wallet = co_await functions->Call("wallet", {}).Settled();
            if (wallet.IsCompleted()) {
                // Posted before this call's own reply is, so the main thread applies the two in order.
                auto held = std::make_shared<Pending>(self._pendingCalls);
                base::mainQueue().Post(
                    [&self, reply = jsonOf(wallet.Result()), held] { self.ApplyWallet(reply); });
            } else {
                self._walletUnsure = true;
            }
        }
        auto call = co_await functions->Call(name, data).Settled();
        if (changes && call.IsCanceled()) {
            // The server may have acted before the reply was lost: the same id asks for that outcome.
            call = co_await functions->Call(name, data).Settled();
        }
        if (changes && call.IsCanceled())
            self._walletUnsure = true;
        if (call.IsCanceled())
            throw noConnection();
        if (!call.IsCompleted()) {
            auto failure = platform::FailureOf(call);
            if (!failure)
                throw std::runtime_error(call.Error());
            if (failure->kind == platform::FailureKind::Unreachable)
                throw noConnection();
            throw *failure;
        }
        co_return jsonOf(call.Result());
    }

    // The wallet is the main thread's: a reply that ends on a worker hands it over there, and the call
    // stays pending until it has been applied.
    static base::Task<nlohmann::json> requestAndApply(CoinServer& self, std::string name,
                                                      platform::FunctionData data, bool changes) {
        auto pending = std::make_shared<Pending>(self._pendingCalls);
        nlohmann::json reply = co_await request(self, std::move(name), std::move(data), changes);
        if (base::isMainThread())
            self.ApplyWallet(reply);
        else
            base::mainQueue().Post([&self, reply, pending] { self.ApplyWallet(reply); });
        co_return reply;
    }

    static std::chrono::system_clock::time_point now() {
        const platform::Clock* clock = platform::Get().clock;
        return clock != nullptr ? clock->Now() : std::chrono::system_clock::now();
    }

    // Runs `fn` on the main thread once the platform clock has passed `due`, checking once a frame.
    static void atTime(std::chrono::system_clock::time_point due, std::function<void()> fn) {
        base::mainQueue().Post([due, fn = std::move(fn)]() mutable {
            if (now() >= due)
                fn();
            else
                atTime(due, std::move(fn));
        });
    }

    static constexpr int kRetries = 3;
    // A wait the server names beyond this is not sat through behind a loading indicator: the player
    // is told when to try again instead.
    static constexpr std::chrono::seconds kLongestAutomaticWait{10};

    static std::chrono::milliseconds retryDelay(const platform::BackendFailure& failure, int attempt) {
        const std::chrono::milliseconds backoff = std::chrono::seconds(1) * (1 << attempt);
        return std::max(failure.retryAfter, backoff);
    }

    static base::Task<void> deliver(CoinServer& self, std::weak_ptr<void> alive, std::string name,
                                    platform::FunctionData data, bool changes, CoinServer::Wallet wallet,
                                    CoinServer::Done done, int attempt = 0) {
        const Pending pending(self._pendingCalls);
        const bool defer = wallet == CoinServer::Wallet::Defer;
        // Fixed here, so a retry after a busy server asks with the same id.
        if (changes && !data.contains("op"))
            data["op"] = CoinServer::NewOperationId(name);
        auto ended = co_await request(self, name, data, changes).Settled();
        CoinServer::Failure error;
        nlohmann::json reply;
        if (ended.IsCompleted()) {
            reply = ended.Result();
        } else if (auto failure = platform::FailureOf(ended); failure && failure->Retryable()) {
            const auto delay = retryDelay(*failure, attempt);
            if (attempt + 1 < kRetries && delay <= kLongestAutomaticWait && !alive.expired()) {
                auto retry = std::make_shared<Pending>(self._pendingCalls);
                atTime(now() + delay, [=, &self]() mutable {
                    (void)retry;
                    (void)deliver(self, alive, name, data, changes, wallet, done, attempt + 1);
                });
                co_return;
            }
            error = {CoinServer::RetryText(*failure, delay), failure->kind};
        } else if (ended.IsCanceled()) {
            error = {CoinServer::kNoConnection, platform::FailureKind::Unreachable};
        } else {
            const auto failure = platform::FailureOf(ended);
            error = {ended.Error(), failure ? failure->kind : platform::FailureKind::Internal};
        }
        // Applying the wallet and telling the screen happen in one step of the main thread, so no frame
        // shows the one without the other.
        auto last = std::make_shared<Pending>(self._pendingCalls);
        base::mainQueue().Post([&self, alive = std::move(alive), done = std::move(done),
                                reply = std::move(reply), error = std::move(error), defer, last] {
            const bool screen = alive.lock() != nullptr;
            if (error.empty() && (!defer || !screen))
                self.ApplyWallet(reply);
            if (screen)
                done(error.empty() ? &reply : nullptr, error);
        });
    }

};  // struct CoinServer::Calls

base::Task<nlohmann::json> CoinServer::Request(std::string name, platform::FunctionData data, bool changes) {
    return Calls::requestAndApply(*this, std::move(name), std::move(data), changes);
}

void CoinServer::Read(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done) {
    (void)Calls::deliver(*this, std::move(alive), std::move(name), std::move(data), false, Wallet::Apply,
                         std::move(done));
}

void CoinServer::Change(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done,
                        Wallet wallet) {
    (void)Calls::deliver(*this, std::move(alive), std::move(name), std::move(data), true, wallet,
                         std::move(done));
}

int CoinServer::PendingCalls() const {
    return _pendingCalls.load(std::memory_order_acquire);
}

// An owner that never expires, for calls whose done must run whatever else has been destroyed.
std::weak_ptr<void> CoinServer::Always() {
    static const std::shared_ptr<void> forever = std::make_shared<int>(0);
    return forever;
}

// True means that the server answered, not that its wallet was applied; a failure becomes false
// instead of an exception.
base::Task<bool> CoinServer::SyncWallet() {
    // Ended on a worker, so it needs no main-thread hop, wherever it was started.
    return Request("wallet", {}, false).ContinueWith([](const base::Task<nlohmann::json>& ended) {
        return ended.IsCompleted();
    });
}

std::optional<CoinServer::ServerWallet> CoinServer::WalletOf(const nlohmann::json& reply) {
    if (!reply.is_object() || !counterOf(reply, "balance") || !reply.contains("multiplier") ||
        !reply["multiplier"].is_number())
        return std::nullopt;
    ServerWallet w;
    w.balance = *counterOf(reply, "balance");
    w.adsWatched = counterOf(reply, "adsWatched");
    w.coinsFromPoll = counterOf(reply, "coinsFromPoll");
    w.earnedFromRef = counterOf(reply, "earnedFromRef");
    w.highLowWinnings = counterOf(reply, "highLowWinnings");
    w.spentOnPowerups = counterOf(reply, "spentOnPowerups");
    if (auto v = reply.find("version"); v != reply.end() && v->is_number_integer())
        w.version = v->get<int64_t>();
    if (auto f = reply.find("flagged"); f != reply.end() && f->is_boolean())
        w.flagged = f->get<bool>();
    const float multiplier = reply["multiplier"].get<float>();
    const auto kind = rules::powerups::kindOf(multiplier);
    const int64_t endsAt = reply.value("multiplierEndsAt", int64_t{0});
    if (kind != rules::powerups::Kind::None && endsAt > 0) {
        // The end is the server's; the app's own clock then ends the powerup on screen.
        w.powerup = static_cast<app::models::PowerupType>(kind);
        w.multiplier = multiplier;
        w.powerupEnds = base::DateTime::FromTimePoint(
            std::chrono::system_clock::time_point(std::chrono::milliseconds(endsAt)),
            base::DateTimeKind::Local);
    }
    return w;
}

bool CoinServer::ApplyWallet(const nlohmann::json& reply) {
    base::assertMainThread("CoinServer::ApplyWallet");
    if (auto rate = reply.find("coinsPerEuro"); rate != reply.end() && rate->is_number() &&
                                                rate->get<double>() > 0 && std::isfinite(rate->get<double>()))
        _player.coinsPerEuro = rate->get<double>();
    const auto w = WalletOf(reply);
    if (!w)
        return false;
    // Replies may arrive out of order (a reconnect's wallet fetch and a spin): a wallet older than the
    // last one applied for the same account is not applied.
    if (w->version) {
        auto& applied = _player.appliedWallet;
        const std::string account = _player.account.userId;
        if (account == applied.account && *w->version < applied.version)
            return false;
        applied = {account, *w->version};
    }
    // Whole, between two frames: no frame and no save sees half of it.
    app::models::Wallet& wallet = _player.wallet;
    wallet.balance = w->balance;
    auto set = [](int32_t& field, const std::optional<int32_t>& value) {
        if (value)
            field = *value;
    };
    set(wallet.adsWatched, w->adsWatched);
    set(wallet.coinsFromSurveys, w->coinsFromPoll);
    set(wallet.earnedFromReferrals, w->earnedFromRef);
    set(wallet.highLowWinnings, w->highLowWinnings);
    set(wallet.spentOnPowerups, w->spentOnPowerups);
    wallet.powerup = w->powerup;
    wallet.multiplier = w->multiplier;
    wallet.powerupEnds = w->powerupEnds;
    // The server's flag is the truth: a record whose seal stopped matching (an operator's new salt)
    // is not a verdict of its own, and the save below seals it again under the salt in use.
    if (w->flagged)
        _player.flagged = *w->flagged;
    _saves.SaveUserData();
    return true;
}

std::string CoinServer::RetryText(const platform::BackendFailure& failure, std::chrono::milliseconds wait) {
    const auto seconds = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::seconds>(wait + std::chrono::milliseconds(999)).count());
    const std::string when = seconds == 1 ? "1 second" : fmt::format("{} seconds", seconds);
    if (failure.kind == platform::FailureKind::Throttled)
        return fmt::format("Too many requests. Please try again in {}", when);
    return fmt::format("The server is busy. Please try again in {}", when);
}

std::string CoinServer::NewOperationId(std::string_view kind) {
    std::random_device device;
    // Three random 32-bit values as 24 hex digits follow at most 24 characters of the name, so an
    // id has 49 characters at most; "collectReferrals" gives 16 + 1 + 24 = 41.
    return fmt::format("{}-{:08x}{:08x}{:08x}", kind.substr(0, 24), device(), device(), device());
}

}  // namespace app::services
