#include "app/cashout/WithdrawHandlerScript.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/AppContext.h"
#include "app/models/Coins.h"
#include "app/models/WithdrawInfo.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/services/CoinServer.h"
#include "app/services/SaveService.h"
#include "app/shell/CashoutProgress.h"
#include "app/shell/GameHandlerScript.h"
#include "app/shell/LoadingCircleScript.h"
#include "app/shell/Notices.h"
#include "app/shell/PopupHandlerScript.h"
#include "base/EmailFormat.h"
#include "base/Text.h"
#include "platform/Platform.h"

using app::shell::GameHandlerScript;
using app::shell::PopupHandlerScript;

namespace app::cashout {

namespace {

using PopupType = PopupHandlerScript::PopupType;

void popup(const std::string& text, PopupType type, int32_t fontSize = 30, std::function<void()> ok = {}) {
    if (auto handler = GameHandlerScript::Popup())
        handler->ShowPopup(text, type, fontSize, std::move(ok));
}

void stopLoading() {
    if (auto circle = GameHandlerScript::LoadingCircle())
        circle->StopSpinning();
}

void save(app::AppContext& app) {
    app.saves.SaveUserData();
}

base::DateTime localNow() {
    return platform::Get().clock->LocalNow();
}

base::DateTime nextCashoutDate(const app::AppContext& app) {
    return localNow().AddDays(app.player.economy.cashoutWaitDays);
}

// The six counters of a request, taken when it starts.
struct Counters {
    int32_t coins, adsWatched, coinsFromPoll, earnedFromRef, highLowWinnings, spentOnPowerups;
};

// Takes each counter and leaves 0 in its place in one step, so nothing credited meanwhile is lost.
Counters takeCounters(app::models::Wallet& w) {
    return {std::exchange(w.balance, 0),          std::exchange(w.adsWatched, 0),
            std::exchange(w.coinsFromSurveys, 0), std::exchange(w.earnedFromReferrals, 0),
            std::exchange(w.highLowWinnings, 0),  std::exchange(w.spentOnPowerups, 0)};
}

// Gives the counters back (on top of anything credited while the request ran), lets the player try
// again at once, saves and tells why.
void restore(app::AppContext& app, const Counters& c, const std::string& message) {
    app::models::Wallet& w = app.player.wallet;
    app::models::AddCoins(w.balance, c.coins);
    app::models::AddCoins(w.adsWatched, c.adsWatched);
    app::models::AddCoins(w.coinsFromSurveys, c.coinsFromPoll);
    app::models::AddCoins(w.earnedFromReferrals, c.earnedFromRef);
    app::models::AddCoins(w.highLowWinnings, c.highLowWinnings);
    app::models::AddCoins(w.spentOnPowerups, c.spentOnPowerups);
    app.player.cashoutAvailable = localNow();
    save(app);
    popup(message, PopupType::Error);
    stopLoading();
}

// The coins the player earned on the wheel and from ads: what the decision weighs. 32-bit signed
// arithmetic that wraps, as the backend expects.
int32_t extraCoins(const Counters& c) {
    const int64_t sum =
        int64_t{c.coins} - c.coinsFromPoll - c.earnedFromRef - c.highLowWinnings + c.spentOnPowerups;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
}

constexpr const char* kNoConnection = app::services::CoinServer::kNoConnection;
constexpr const char* kNoDecision = "Your cashout could not be completed. Please try again later";

using app::services::SaveService;

std::optional<SaveService::PendingCashout> pendingCashout(SaveService& saves) {
    try {
        return saves.PendingCashoutOf();
    } catch (const std::exception& e) {
        if (auto* log = platform::Get().log)
            log->Error(std::string("Reading the unanswered cashout failed: ") + e.what());
        return std::nullopt;
    }
}

void keepPending(SaveService& saves, const SaveService::PendingCashout& pending) {
    try {
        saves.KeepPendingCashout(pending);
    } catch (const std::exception& e) {
        if (auto* log = platform::Get().log)
            log->Error(std::string("Keeping the cashout until its answer comes failed: ") + e.what());
    }
}

void forgetPending(SaveService& saves) {
    try {
        saves.ForgetPendingCashout();
    } catch (const std::exception& e) {
        if (auto* log = platform::Get().log)
            log->Error(std::string("Forgetting the answered cashout failed: ") + e.what());
    }
}

// Whether the server may have decided a call that ended so: no answer came, or it was too busy to
// take it. Such a request is kept and asked again with its id; any other end is the server's answer.
bool mayBeUndecided(const base::Task<nlohmann::json>& call) {
    if (call.IsCanceled())
        return true;
    const auto failure = platform::FailureOf(call);
    return failure && (failure->kind == platform::FailureKind::Unreachable || failure->Retryable());
}

// `resend`: a request whose answer never came, asked again as it was (same id, same figures).
// `app` outlives the request: its owner waits for the call and the saves it starts.
base::Task<void> completeWithdraw(app::AppContext& app, std::string cashoutEmail,
                                  std::optional<SaveService::PendingCashout> resend) {
    if (auto circle = GameHandlerScript::LoadingCircle())
        circle->StartSpinning();
    const Counters local = takeCounters(app.player.wallet);
    SaveService::PendingCashout pending;
    if (resend) {
        pending = *resend;
        cashoutEmail = pending.email;
    } else {
        // One id per confirmed request: a retry after a lost reply gets the decision already made.
        pending = {app::services::CoinServer::NewOperationId("cashout"), cashoutEmail, local.coins,
                   local.adsWatched, extraCoins(local)};
    }
    const platform::FunctionData request = {
        {"coins", pending.coins},           {"email", pending.email},    {"adswatched", pending.adsWatched},
        {"extracoins", pending.extraCoins}, {"op", pending.operationId},
    };
    app.player.cashoutAvailable = nextCashoutDate(app);
    save(app);

    if (!app.shell.backendReady) {
        restore(app, local, kNoConnection);
        co_return;
    }
    keepPending(app.saves, pending);
    // The server decides on its own ledger; the coins claimed are the balance it gave the app.
    auto call = co_await app.coins.Request("getsmth", request, /*changes=*/true).Settled();
    if (!call.IsCompleted()) {
        if (auto* log = platform::Get().log)
            log->Error("Cashout call failed: " +
                       (call.IsCanceled() ? std::string("canceled") : call.Error()));
        if (!mayBeUndecided(call))
            forgetPending(app.saves);
        restore(app, local, kNoConnection);
        co_return;
    }
    forgetPending(app.saves);
    const nlohmann::json& reply = call.Result();
    auto text = [&](const char* key) {
        const nlohmann::json& v = reply.at(key);
        return v.is_string() ? v.get<std::string>() : v.dump();
    };

    if (reply.contains("ch")) {
        popup("The withdraw was sent to " + cashoutEmail, PopupType::Success);
        app.player.flagged = true;
        app.player.cashoutAvailable = nextCashoutDate(app);
        save(app);
        stopLoading();
    } else if (reply.contains("amount") && reply.contains("amountEur")) {
        app::models::WithdrawInfo info;
        info.Coins = local.coins;
        info.CoinsFromRef = local.earnedFromRef;
        info.AdsWatched = local.adsWatched;
        info.CashoutDate = platform::Get().clock->UtcNow().FormatDayFirst();
        info.DisplayName = app.player.account.displayName;
        info.WithdrawEmail = cashoutEmail;
        info.UserEmail = app.player.account.email;
        info.CoinsFromPoll = local.coinsFromPoll;
        info.AmountEur = text("amountEur");
        info.AmountBtc = text("amount");
        app.database.SaveWithdrawRequestToDatabase(info);
        app.notices.Add(fmt::format("Cashout granted: {0} coins, \u20ac{1}, to {2}",
                                    base::groupedThousands(local.coins), info.AmountEur, cashoutEmail));
        stopLoading();
        std::function<void()> rate;
        if (app.player.ratingReminder != app::models::RatingType::Cancel) {
            rate = [] {
                if (auto handler = GameHandlerScript::Popup())
                    handler->ShowRatingPopup();
            };
        }
        popup("The withdraw was sent to " + cashoutEmail +
                  ". If you made a mistake in email, please contact " + app.settings.supportContact,
              PopupType::Success, 25, std::move(rate));
        app.player.cashoutAvailable = nextCashoutDate(app);  // the record keeps the date saved above
    } else if (reply.contains("error")) {
        restore(app, local, text("error"));
    } else {
        // No decision the app knows (nothing, or an amount without its euro value): nothing was paid.
        restore(app, local, kNoDecision);
    }
}

}  // namespace

void WithdrawHandlerScript::HandleWithdraw() {
    // A request whose answer never came goes first, as it was: the server may have granted it, and a
    // new request for coins it already reserved would not be the player's own.
    app::AppContext& app = context<app::AppContext>();
    const app::models::PlayerState& player = app.player;
    if (auto pending = pendingCashout(app.saves)) {
        (void)completeWithdraw(app, pending->email, pending);
        return;
    }
    const float minimum = player.economy.minimumWithdraw;
    if (minimum > static_cast<float>(player.wallet.balance)) {
        popup(fmt::format("Minimum amount to withdraw is {0} coins", base::shortestFloat(minimum)),
              PopupType::Error);
        return;
    }
    if (player.wallet.adsWatched < 3) {
        popup("You need to spin the wheel at least 3 times before you can request payment", PopupType::Error);
        return;
    }
    const base::DateTime available = app.player.cashoutAvailable;
    if (available.SecondsSince(localNow()) > 0) {
        popup(fmt::format("You have to wait till {0} to request another payment", available.FormatDayFirst()),
              PopupType::Error);
        return;
    }
    const std::string entry = emailInputField != nullptr ? emailInputField->text : std::string();
    if (!base::isValidEmail(entry)) {
        popup("Email is in the wrong format", PopupType::Error);
        return;
    }
    // The address is typed twice: a payout to a mistyped address cannot be taken back.
    const std::string again = emailConfirmField != nullptr ? emailConfirmField->text : entry;
    if (again != entry) {
        popup("The two addresses are not the same. Type the address of your coinbase account twice",
              PopupType::Error);
        return;
    }
    if (player.flagged) {
        popup("The withdraw was sent to " + entry, PopupType::Success);
        return;
    }
    _cashoutEmail = entry;
    if (auto handler = GameHandlerScript::Popup()) {
        // The OK action carries the address it asks about, so it needs nothing of this screen.
        // The question as it stands, then what the cashout pays.
        const int64_t coins = std::max<int64_t>(0, player.wallet.balance);
        const std::string worth = app::shell::CashoutProgress::Worth(coins, player.coinsPerEuro);
        handler->ShowPopupWithCancel(
            "Are you sure you want to receive cashout to " + entry + " coinbase account?" +
                fmt::format("\n\nYou cash out {0} coins{1}.", base::groupedThousands(coins),
                            worth.empty() ? "" : ", " + worth),
            [&app, email = entry] { (void)completeWithdraw(app, email, std::nullopt); }, PopupType::Success,
            30);
    }
}

void WithdrawHandlerScript::CompleteWithdraw() {
    app::AppContext& app = context<app::AppContext>();
    (void)completeWithdraw(app, _cashoutEmail, pendingCashout(app.saves));
}

}  // namespace app::cashout
