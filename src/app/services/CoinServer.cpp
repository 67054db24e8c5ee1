/*
 * Calls named server functions and copies the wallet in a reply into PlayerInfo. Request hands its
 * caller a task, while Read and Change go through deliver, which posts the outcome to the main
 * queue and calls done only while the owner lives. Both ways share one coroutine that gives a
 * change its operation id, repeats it once after a cancellation and turns failures into
 * exceptions. The last applied version and its account are shared by all replies under a mutex, so
 * a reply with an older version is dropped.
 */
#include "app/services/CoinServer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include "app/models/PlayerInfo.h"
#include "app/services/SaveService.h"
#include "base/Executors.h"
#include "platform/Platform.h"
#include "rules/Powerups.h"
#include "rules/Uniform.h"

namespace Assets::Services {

namespace {

using Assets::Models::PlayerInfo;

// Replies may arrive out of order (a reconnect's wallet fetch and a spin): a wallet older than the
// last one applied for the same account is not applied.
std::mutex walletMutex;
std::string walletAccount;   // under walletMutex: whose wallet walletVersion is
int64_t walletVersion = -1;  // under walletMutex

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

// A member that is absent or not a number leaves the field at its earlier value instead of zeroing
// it.
void setCounter(base::Synced<int32_t>& field, const nlohmann::json& reply, const char* key) {
    if (auto value = counterOf(reply, key))
        field = *value;
}

platform::Functions* readyFunctions() {
    platform::BackendApp* backend = platform::Get().backend;
    return backend != nullptr ? &backend->DefaultFunctions() : nullptr;
}

// A call made through deliver counts twice while its inner request runs, so only zero or not zero
// is meaningful.
std::atomic<int> pendingCalls{0};

// Counts a call from its start until its coroutine frame goes (after the wallet was applied and the
// result was posted).
struct Pending {
    Pending() { pendingCalls.fetch_add(1, std::memory_order_relaxed); }
    ~Pending() { pendingCalls.fetch_sub(1, std::memory_order_release); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

base::Task<nlohmann::json> request(std::string name, platform::FunctionData data, bool changes, bool apply) {
    const Pending pending;
    platform::Functions* functions = readyFunctions();
    if (functions == nullptr)
        throw std::runtime_error(CoinServer::kNoConnection);
    // The id is stored in data, which the repeat below sends again unchanged; an id the caller
    // supplied is kept.
    if (changes && !data.contains("op"))
        data["op"] = CoinServer::NewOperationId(name);
    auto call = co_await functions->Call(name, data).Settled();
    // Only a canceled change is repeated, and only once. A reported error is an answer and goes to
    // the caller, and a canceled read ends as no connection.
    if (changes && call.IsCanceled()) {
        // The server may have acted before the reply was lost: the same id asks for that outcome.
        call = co_await functions->Call(name, data).Settled();
    }
    if (call.IsCanceled())
        throw std::runtime_error(CoinServer::kNoConnection);
    if (!call.IsCompleted())
        throw std::runtime_error(call.Error());
    nlohmann::json reply = jsonOf(call.Result());
    if (apply)
        CoinServer::ApplyWallet(reply);
    co_return reply;
}

base::Task<void> deliver(std::weak_ptr<void> alive, std::string name, platform::FunctionData data,
                         bool changes, CoinServer::Wallet wallet, CoinServer::Done done) {
    const Pending pending;
    const bool defer = wallet == CoinServer::Wallet::Defer;
    // With Defer the wallet is left out here, so that done can apply it at the moment it chooses.
    auto ended = co_await request(std::move(name), std::move(data), changes, !defer).Settled();
    std::string error;
    nlohmann::json reply;
    if (ended.IsCompleted())
        reply = ended.Result();
    else
        error = ended.IsCanceled() ? std::string(CoinServer::kNoConnection) : ended.Error();
    // Posted for success and failure alike: done gets the reply and an empty error, or null and
    // the error text.
    base::mainQueue().Post([alive = std::move(alive), done = std::move(done), reply = std::move(reply),
                            error = std::move(error), defer] {
        // When the owner is gone, done is not called. A deferred wallet is then applied here, or
        // the change would not show in PlayerInfo.
        if (alive.lock())
            done(error.empty() ? &reply : nullptr, error);
        else if (defer && error.empty())
            CoinServer::ApplyWallet(reply);
    });
}

}  // namespace

base::Task<nlohmann::json> CoinServer::Request(std::string name, platform::FunctionData data, bool changes) {
    return request(std::move(name), std::move(data), changes, true);
}

void CoinServer::Read(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done) {
    (void)deliver(std::move(alive), std::move(name), std::move(data), false, Wallet::Apply, std::move(done));
}

void CoinServer::Change(std::weak_ptr<void> alive, std::string name, platform::FunctionData data, Done done,
                        Wallet wallet) {
    (void)deliver(std::move(alive), std::move(name), std::move(data), true, wallet, std::move(done));
}

int CoinServer::PendingCalls() {
    // Acquire pairs with the release in ~Pending, so a caller that reads zero also sees what the
    // ended calls wrote. Posted results may still be waiting in the main queue.
    return pendingCalls.load(std::memory_order_acquire);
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

// Returns false and changes nothing when the reply has no numeric balance and multiplier, as with
// replies that carry no wallet, or when its version is older.
bool CoinServer::ApplyWallet(const nlohmann::json& reply) {
    if (!reply.is_object() || !counterOf(reply, "balance") || !reply.contains("multiplier") ||
        !reply["multiplier"].is_number())
        return false;
    // Held until the end, so two replies cannot mix their fields between the version check and the
    // writes.
    std::lock_guard lock(walletMutex);
    if (auto v = reply.find("version"); v != reply.end() && v->is_number_integer()) {
        const std::string account = PlayerInfo::UserId.get();
        // With version 7 applied, 6 is dropped and 7 is applied again. Another account's wallet is
        // taken whatever its number, and a reply without a version skips this check.
        if (account == walletAccount && v->get<int64_t>() < walletVersion)
            return false;
        walletAccount = account;
        walletVersion = v->get<int64_t>();
    }
    setCounter(PlayerInfo::Balance, reply, "balance");
    setCounter(PlayerInfo::AdsWatched, reply, "adsWatched");
    setCounter(PlayerInfo::CoinsFromPoll, reply, "coinsFromPoll");
    setCounter(PlayerInfo::EarnedFromRef, reply, "earnedFromRef");
    setCounter(PlayerInfo::HighLowWinnings, reply, "highLowWinnings");
    setCounter(PlayerInfo::SpentOnPowerups, reply, "spentOnPowerups");

    const float multiplier = reply["multiplier"].get<float>();
    const auto kind = rules::powerups::kindOf(multiplier);
    const int64_t endsAt = reply.value("multiplierEndsAt", int64_t{0});
    // A missing end time reads as 0 and counts as no powerup, so kind, multiplier and end are
    // reset together.
    if (kind == rules::powerups::Kind::None || endsAt <= 0) {
        PlayerInfo::ActivatedPowerup = PlayerInfo::PowerupType::None;
        PlayerInfo::CoinMultiplyer = 1.0f;
        PlayerInfo::PowerupEndTime = base::DateTime::MinValue();
    } else {
        // The end is the server's; the app's own clock then ends the powerup on screen.
        PlayerInfo::PowerupEndTime = base::DateTime::FromTimePoint(
            std::chrono::system_clock::time_point(std::chrono::milliseconds(endsAt)),
            base::DateTimeKind::Local);
        // The cast needs both enums to number the powerups alike.
        PlayerInfo::ActivatedPowerup = static_cast<PlayerInfo::PowerupType>(kind);
        PlayerInfo::CoinMultiplyer = multiplier;
    }
    SaveService::SaveUserData();
    return true;
}

void CoinServer::ResetForTests() {
    std::lock_guard lock(walletMutex);
    walletAccount.clear();
    walletVersion = -1;
}

std::string CoinServer::NewOperationId(std::string_view kind) {
    std::random_device device;
    // Three random 32-bit values as 24 hex digits follow at most 24 characters of the name, so an
    // id has 49 characters at most; "collectReferrals" gives 16 + 1 + 24 = 41.
    return fmt::format("{}-{:08x}{:08x}{:08x}", kind.substr(0, 24), device(), device(), device());
}

}  // namespace Assets::Services
