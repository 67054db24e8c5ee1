// Referral codes: drawing, registration at sign-in, refresh of "LastLogin", existence checks.
#include <fmt/format.h>

#include "app/models/PlayerState.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/repositories/RealTimeDatabaseDetail.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"

namespace app::repositories {

using app::services::SaveService;

namespace {

// A refused claim of a drawn code is drawn again this many times before the refusal stands: enough
// for codes that other players took meanwhile, finite for a server that refuses every claim.
constexpr int kClaimAttempts = 8;

std::string codePath(const std::string& code) {
    return "Codes/" + code;
}

base::Task<void> writeLastLogin(std::string code) {
    co_await detail::database().Set(codePath(code) + "/LastLogin", detail::utcNowText());
}

base::Task<void> writeEmail(std::string code, std::string email) {
    co_await detail::database().Set(codePath(code) + "/Email", email);
}

// After a refused write under Codes/<code>: whether the node belongs to another account (it holds
// something, and no "Email" of this player's `email`). False when that cannot be read either.
base::Task<bool> ownedByAnother(std::string code, std::string email) {
    auto read = co_await detail::database().ReadOnce(codePath(code)).Settled();
    if (!read.IsCompleted())
        co_return false;
    const platform::Snapshot& node = read.Result();
    if (!node.Exists())
        co_return false;
    const platform::Snapshot* stored = node.Child("Email");
    co_return stored == nullptr || !detail::sameAddress(stored->ValueText(), email);
}

// The code the server says this account owns; empty when it owns none (or the server cannot say).
base::Task<std::string> accountsOwnCode(app::services::CoinServer& coins) {
    auto asked = co_await coins.Request("referralCode", {}, /*changes=*/false).Settled();
    if (!asked.IsCompleted())
        co_return std::string();
    const nlohmann::json& reply = asked.Result();
    const auto it = reply.find("code");
    if (it == reply.end() || !it->is_string() || !RealTimeDatabase::IsCodeForm(it->get<std::string>()))
        co_return std::string();
    co_return it->get<std::string>();
}

// Draws a free code, claims it with "LastLogin", adds "Email", and only then makes it the player's.
// The backend gives a code node to the first account that writes it, so when two players draw the
// same free code the second claim is refused and that player draws again.
// Runs on the main thread, which owns `player`.
base::Task<void> registerFreshCode(app::services::CoinServer& coins, SaveService& saves,
                                   app::models::PlayerState& player) {
    const std::string email = player.account.email;
    // An account keeps its one code: a device without the record (a new phone, a damaged file) takes
    // the code the account already owns instead of registering another.
    if (const std::string own = co_await accountsOwnCode(coins); !own.empty()) {
        detail::logInfo(fmt::format("The account's referral code is {0}", own));
        (void)co_await RealTimeDatabase::AddCodeToDatabase(own).Settled();
        player.referralCode = own;
        saves.SaveUserData();
        co_return;
    }
    for (int attempt = 1;; ++attempt) {
        const std::string code = co_await RealTimeDatabase::EnsureUniqueRefCodeCreated();
        auto claim = co_await writeLastLogin(code).Settled();
        if (!claim.IsCompleted()) {
            if (attempt < kClaimAttempts && co_await ownedByAnother(code, email)) {
                detail::logInfo(fmt::format("Referral code {0} was taken meanwhile; drawing another", code));
                continue;
            }
            claim.RethrowIfNotCompleted();
        }
        co_await writeEmail(code, email);
        player.referralCode = code;
        saves.SaveUserData();
        co_return;
    }
}

}  // namespace

base::Task<std::string> RealTimeDatabase::EnsureUniqueRefCodeCreated() {
    for (;;) {
        std::string code = GenerateRefCode(_refCcodeLength);
        if (code == BuiltInRefCode)
            continue;  // kept free: it marks a record without a registered code
        const platform::Snapshot node = co_await detail::database().ReadOnce(codePath(code));
        if (!node.Exists())
            co_return code;
    }
}

base::Task<bool> RealTimeDatabase::AddCodeToDatabase(std::string code, std::string newPlayersEmail) {
    co_await writeLastLogin(code);
    if (!newPlayersEmail.empty())
        co_await writeEmail(code, newPlayersEmail);
    co_return true;
}

base::Task<void> RealTimeDatabase::AddUserCodeToDatabase() {
    const auto running = holdRunning();
    // On the main thread, which owns the player's state: the record is read on a worker and written
    // into the state here, and every later step resumes here too.
    co_await detail::ResumeOnMain{};
    const bool newUser = co_await _saves.LoadUserData();
    const std::string code = _player.referralCode;
    if (newUser) {
        co_await registerFreshCode(_coins, _saves, _player);
    } else if (!IsCodeForm(code) || code == BuiltInRefCode) {
        // A registration that never completed left the built-in code (or none) in the record.
        detail::logInfo("The player record holds no registered referral code; registering a new one");
        co_await registerFreshCode(_coins, _saves, _player);
    } else {
        auto refresh = co_await AddCodeToDatabase(code).Settled();
        if (!refresh.IsCompleted()) {
            if (!co_await ownedByAnother(code, _player.account.email))
                refresh.RethrowIfNotCompleted();
            detail::logInfo(
                fmt::format("Referral code {0} belongs to another account; registering a new one", code));
            co_await registerFreshCode(_coins, _saves, _player);
        }
    }
    // Also with no record here: the code may have been entered on another device.
    (void)co_await AddCoinsToReferrerInDatabase();
}

}  // namespace app::repositories
