/*
 * Takes a granted cashout from the grant to paid or rejected and answers what players and
 * operators ask about it, along with the ledger history, the data export and account deletion. A
 * payout's state is not a field of its own: it is the last event stored for its decision.
 * onGranted writes the first events, payoutIn turns a decision and its events into JSON and can
 * add the granted event once the waiting time is over, and approve, markPaid and reject check the
 * state through payoutIn before they add their own event in the same transaction. Methods that let
 * payoutIn store an event run in a write transaction; the views that only read have it shown
 * instead.
 */
#include "backend/payouts/Payouts.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "backend/ServiceError.h"
#include "backend/economy/Ceiling.h"
#include "backend/economy/Economy.h"
#include "backend/mail/Mailer.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"
#include "backend/util/Crypto.h"
#include "backend/util/Text.h"

namespace backend::payouts {

namespace {

using nlohmann::json;

// The LL keeps the product in 64 bits; thirty days are already 2,592,000,000 ms, more than a
// 32-bit int holds.
constexpr std::int64_t millisPerDay = 24LL * 3600 * 1000;
constexpr std::size_t defaultPageSize = 20;
// history cuts a larger limit down to this instead of refusing it.
constexpr std::size_t maxPageSize = 100;

namespace states {
// These strings are stored in payout events and sent in replies, so renaming one would leave
// stored events with a state that no branch here matches.
constexpr const char* requested = "requested";
constexpr const char* granted = "granted";
constexpr const char* paid = "paid";
constexpr const char* rejected = "rejected";
// Set by payoutIn for a decision marked "flagged"; no event with this state is written here.
constexpr const char* held = "held";           // a "ch" decision: no payout, held for review
constexpr const char* inReview = "in-review";  // a grant with a risk reason, until an operator acts
// Stored as an event, but currentState reports it as requested, so code that tests the current
// state has no case for it.
constexpr const char* approved = "approved";   // out of review: then as requested
}  // namespace states

// The most referred accounts a review compares with the referrer.
constexpr std::size_t maxReferredCompared = 1000;

// Marked noreturn, so callers can go on after a failed check as if the input were valid.
[[noreturn]] void invalid(const std::string& message) {
    throw ServiceError(ErrorKind::InvalidArgument, message);
}

// The last element decides, so the events must come oldest first. With requested, in-review,
// approved the answer is "requested"; with requested, granted, paid it is "paid".
std::string currentState(const std::vector<storage::PayoutEvent>& events) {
    // Grants made before payouts had states count as granted.
    if (events.empty())
        return states::granted;
    // An approved payout goes on as a requested one: payable once its time has come.
    return events.back().state == states::approved ? states::requested : events.back().state;
}

// The most coins anyone can earn from ads and surveys over `spanMillis`, one thing at a time at
// the minimum times; 0 when there is no such bound (a minimum time of 0), which leaves the reason off.
std::int64_t mostAPersonEarns(const EconomySettings& settings, std::int64_t spanMillis) {
    // Worked example: 600 coins an hour over 5,400,000 ms (90 minutes) gives 900.
    const double perHour = economy::mostCoinsPerHour(settings);
    // The isfinite test comes before the cast below, since converting an infinite double to an
    // integer is undefined.
    if (!std::isfinite(perHour) || perHour <= 0 || spanMillis <= 0)
        return 0;
    // Computed in double and cut towards zero, so a very short span can also give 0, which the
    // caller reads as no bound.
    return static_cast<std::int64_t>(perHour * static_cast<double>(spanMillis) / 3'600'000.0);
}

// Finds the first event with this state, or null. The pointer goes into the caller's vector, so it
// must not be used after that vector is changed or gone; payoutIn both replaces and extends its
// list.
const storage::PayoutEvent* eventOf(const std::vector<storage::PayoutEvent>& events, const char* state) {
    for (const auto& e : events)
        if (e.state == state)
            return &e;
    return nullptr;
}

// The detail of the requested event holds the payable time as decimal milliseconds, written by
// onGranted. An empty detail means payable at once, and a payout without that event was payable
// when it was decided. Other text in the detail would make std::stoll throw.
std::int64_t payableAt(const CashoutDecision& d, const std::vector<storage::PayoutEvent>& events) {
    if (const auto* r = eventOf(events, states::requested))
        return std::stoll(r->detail.empty() ? "0" : r->detail);
    return d.atUnixMillis;
}

// Returns an empty string for an unknown code. reject uses that as its test for a valid code, so
// each reason in the list needs a text that is not empty.
const char* reasonText(const std::string& code) {
    for (const auto& r : rejectionReasons())
        if (code == r.code)
            return r.text;
    return "";
}

// What an entry of this kind was, in the player's words.
const char* describe(const std::string& kind) {
    // Pairs of stored kind and shown text, searched in order. A kind missing here is shown to the
    // player under its stored name.
    static const std::pair<const char*, const char*> names[] = {
        {economy::kinds::wheelWin, "Wheel spin"},
        {economy::kinds::highLowStake, "High-Low bet"},
        {economy::kinds::highLowWin, "High-Low win"},
        {economy::kinds::surveyReward, "Survey reward"},
        {economy::kinds::referralBonus, "Referral bonus"},
        {economy::kinds::referralSharePaid, "Share paid to your referrer"},
        {economy::kinds::referralShareReceived, "Share from a referred friend"},
        {economy::kinds::powerupPurchase, "Powerup bought"},
        {economy::kinds::cashoutReserved, "Cashout requested"},
        {economy::kinds::cashoutReturned, "Cashout returned"},
        {economy::kinds::adjustment, "Correction by support"},
        {economy::kinds::recordMismatch, "This device's copy of your coins was checked"},
    };
    for (const auto& [known, text] : names)
        if (kind == known)
            return text;
    // This points into the argument, so the result lasts only as long as the caller's string stays
    // unchanged.
    return kind.c_str();
}

// An entry as the player sees it. The members go in one by one, in the order the object keeps
// them anyway: the brace form would first make a two-element array and a key string per member.
json entryJson(std::int64_t id, std::int64_t atMillis, std::string kind, std::int64_t amount,
               std::int64_t multiplierMilli, std::int64_t balanceAfter) {
    json entry(json::value_t::object);
    auto& m = entry.get_ref<json::object_t&>();
    const char* what = describe(kind);
    json whatJson(what);  // before the kind moves: for an unknown kind, `what` is the kind's text
    // Each hint says the new key belongs at the end, which holds because the keys are added in
    // alphabetical order. Put a new member at its alphabetical place; a wrong hint still gives the
    // right object but costs a search.
    m.emplace_hint(m.end(), "amount", amount);
    m.emplace_hint(m.end(), "at", atMillis);
    m.emplace_hint(m.end(), "balanceAfter", balanceAfter);
    m.emplace_hint(m.end(), "id", id);
    m.emplace_hint(m.end(), "kind", std::move(kind));
    // Multipliers are stored in thousandths: 1500 is shown as 1.5, and 1000 leaves an amount as it
    // is.
    m.emplace_hint(m.end(), "multiplier", static_cast<double>(multiplierMilli) / 1000.0);
    m.emplace_hint(m.end(), "what", std::move(whatJson));
    return entry;
}

json decisionJson(const CashoutDecision& d) {
    // With exceptions turned off, a failed parse gives a discarded value. The stored text then
    // goes out as a plain string, so one unreadable reply does not stop the export.
    json reply = json::parse(d.replyJson, nullptr, false);
    return {{"id", d.id},
            {"at", d.atUnixMillis},
            {"coins", d.coins},
            {"destination", d.cashoutEmail},
            {"decision", d.decision},
            {"reply", reply.is_discarded() ? json(d.replyJson) : reply}};
}

}  // namespace

// Built once, on the first call, and used both to check a code in reject and to show its text.
// Rejected events store just the code, so taking a reason out of the list would leave earlier
// rejections with an empty text.
const std::vector<RejectionReason>& rejectionReasons() {
    static const std::vector<RejectionReason> reasons = {
        {"destination-unreachable",
         "The payment could not be delivered to the address you gave. Your coins are back in your balance: "
         "check the address and request the cashout again."},
        {"destination-disputed",
         "The owner of this account objected to the payout address. Your coins are back in your balance."},
        {"terms-breach",
         "The coins were earned in a way the terms do not allow (automated play or several accounts). Your "
         "coins are back in your balance; contact support if you think this is a mistake."},
        {"provider-refused",
         "The payment provider refused the payment. Your coins are back in your balance: please request the "
         "cashout again later."},
    };
    return reasons;
}

Payouts::Payouts(storage::Storage& storage, mail::Mailer& mailer, const ServiceConfig& config,
                 util::Clock clock, economy::Economy& economy)
    : _storage(storage), _mailer(mailer), _config(config), _clock(std::move(clock)), _economy(economy) {}

// The handlers capture this object by pointer, so it must stay alive and in place for as long as
// the registry can call them. Those added as reading must not write, which is why payoutsOf and
// exportData use Promotion::Show.
void Payouts::registerFunctions(functions::FunctionRegistry& registry) {
    using functions::Effect;
    registry.add(
        "payouts", [this](const functions::CallContext& ctx, const json& data) { return payoutsOf(ctx, data); },
        Effect::Reads);
    registry.add(
        "history", [this](const auto& ctx, const json& data) { return history(ctx, data); }, Effect::Reads);
    // The whole ledger at once: tens of megabytes for a long-time player.
    registry.add(
        "exportData", [this](const auto& ctx, const json&) { return exportData(ctx.caller.uid); },
        Effect::ReadsBulk);
    registry.add(
        "deletionNotice", [this](const auto& ctx, const json&) { return deletionNotice(ctx); },
        Effect::Reads);
    registry.add("deleteAccount", [this](const auto& ctx, const json& data) {
        // A request that is not an object counts as one without the member. Just the JSON value
        // true passes; "true" as a string or the number 1 is refused.
        const auto confirm = data.is_object() ? data.find("confirm") : data.end();
        if (confirm == data.end() || *confirm != true)
            invalid("deleteAccount: send {\"confirm\": true} to delete the account");
        deleteAccount(ctx.caller.uid);
        return json{{"deleted", true}};
    });
}

// Collects the reasons to hold this grant back for an operator; an empty array means no review.
// Each reason has a code, a text and the figures or accounts behind it. onGranted stores the array
// as the detail of the in-review event, and payoutIn shows it to operators from there.
json Payouts::riskReasons(storage::Transaction& tx, const CashoutDecision& d) {
    auto& records = tx.records();
    const auto& settings = _config.payouts.review;
    json reasons = json::array();
    // Folded the same way as in onGranted, which stores the folded form, so the comparisons below
    // are like with like.
    const std::string address = util::foldEmail(d.cashoutEmail);

    // The search stops at 20 accounts, so a full list may be cut short and the text then says "20
    // or more".
    const auto others = records.otherAccountsOf(address, d.uid, 20);
    if (!others.empty())
        reasons.push_back(
            {{"code", risks::destinationShared},
             {"text", fmt::format("The destination was granted to {}{} other account(s) before.",
                                  others.size(), others.size() == 20 ? " or more" : "")},
             {"accounts", others}});

    const auto origin = records.origin(d.uid);
    // A limit of 0 turns this check off, and an account with no known origin is passed over.
    if (origin && settings.accountsPerNetwork > 0) {
        // The window is set in seconds, hence the factor 1000 here and the division by 3600 for
        // hours in the text. It reaches both ways from the moment this account was made, so
        // accounts made later count too.
        const std::int64_t window = settings.networkWindow.count() * 1000;
        // One more than the limit is enough to decide: with a limit of 5 the count asks for at
        // most 6, and 6 gives a reason while 5 does not.
        const std::int64_t made =
            records.accountsFrom(origin->first, origin->second - window, origin->second + window,
                                 static_cast<std::size_t>(settings.accountsPerNetwork) + 1);
        if (made > settings.accountsPerNetwork)
            reasons.push_back(
                {{"code", risks::networkCrowded},
                 {"text", fmt::format("More than {} accounts were made from {} within {} hours of this one.",
                                      settings.accountsPerNetwork, origin->first,
                                      settings.networkWindow.count() / 3600)},
                 {"network", origin->first}});
    }

    // The referrer and the accounts this one referred, against this account's network and
    // destinations (this grant's among them).
    const auto wallet = tx.wallet(d.uid);
    // Each related account with its role, so that the operator can see which side of the referral
    // matched.
    std::vector<std::pair<std::string, const char*>> related;
    if (!wallet.referrerUid.empty())
        related.emplace_back(wallet.referrerUid, "referrer");
    for (auto& uid : records.referredBy(d.uid, maxReferredCompared))
        related.emplace_back(std::move(uid), "referred");
    if (!related.empty()) {
        auto mine = records.destinationsOf(d.uid);
        // Added by hand because onGranted records the use of this address only after this check
        // has run.
        mine.push_back(address);
        json sharing = json::array();
        for (const auto& [uid, role] : related) {
            const auto theirs = uid == d.uid ? std::nullopt : records.origin(uid);
            // Both origins must be known: two accounts without one do not count as sharing a
            // network.
            const bool sameNetwork = origin && theirs && theirs->first == origin->first;
            bool sameDestination = false;
            for (const auto& a : records.destinationsOf(uid))
                sameDestination = sameDestination || std::find(mine.begin(), mine.end(), a) != mine.end();
            if (sameNetwork || sameDestination)
                sharing.push_back({{"uid", uid},
                                   {"role", role},
                                   {"sameNetwork", sameNetwork},
                                   {"sameDestination", sameDestination}});
        }
        if (!sharing.empty())
            reasons.push_back(
                {{"code", risks::referralShared},
                 {"text",
                  "A referrer or referred account shares a client network or payout destination with "
                  "this one."},
                 {"accounts", sharing}});
    }

    // The setting is a fraction of the bound, and 0 turns the check off. With 0.75 and a bound of
    // 1000 coins, 750 earned coins give a reason and 749 do not.
    if (settings.nearEarningBound > 0) {
        // What ads and surveys paid since the last grant (or since the account was made).
        // (This grant's own decision is stored already: the one before it counts.)
        const auto user = tx.userById(d.uid);
        // With neither a user record nor an earlier grant the span is 0, so there is no bound and
        // no reason is added.
        std::int64_t since = user ? user->createdAtMillis : d.atUnixMillis;
        for (const auto& o : records.decisionsOf(d.uid))
            if (o.id != d.id && o.decision == "granted") {
                // The first other grant found ends the search, so this relies on decisionsOf
                // giving the newest decisions first.
                since = o.atUnixMillis;
                break;
            }
        std::int64_t earned = 0;
        // Counts just the kinds the bound is made for. High-Low wins, referral coins and
        // corrections are left out, because they are not limited by the minimum times and would
        // make an honest total look too high.
        for (const auto& e : tx.entries(d.uid))
            if (e.atMillis >= since && e.amount > 0 &&
                (e.kind == economy::kinds::wheelWin || e.kind == economy::kinds::surveyReward))
                earned += e.amount;
        const std::int64_t bound = mostAPersonEarns(_config.economy, d.atUnixMillis - since);
        // Without the test for a positive bound, an account that earned nothing would pass the
        // comparison as 0 >= 0 and go into review.
        if (bound > 0 &&
            static_cast<double>(earned) >= settings.nearEarningBound * static_cast<double>(bound))
            reasons.push_back({{"code", risks::nearEarningBound},
                               {"text", fmt::format("Earned {} coins from ads and surveys in {} hours; a "
                                                    "person playing without pause earns at most {}.",
                                                    earned, (d.atUnixMillis - since) / 3'600'000, bound)},
                               {"earned", earned},
                               {"bound", bound}});
    }
    return reasons;
}

// Works out when the payout may be paid, stores its first events and returns both the time and
// whether it is in review. It must run in the transaction that stores the decision, after the
// decision itself, so that the grant and its events belong together.
GrantedPayout Payouts::onGranted(storage::Transaction& tx, std::int64_t decisionId,
                                 const CashoutDecision& d) {
    auto& records = tx.records();
    // Looked at before this grant's own destination is recorded.
    const json reasons = riskReasons(tx, d);
    const std::string address = util::foldEmail(d.cashoutEmail);
    const auto previous = records.destination(d.uid);
    // Configured in seconds, used in milliseconds. With a cool-down of 7 days, a change of address
    // on day 10 is payable on day 17, and another grant to the same address on day 12 is also
    // payable on day 17.
    const std::int64_t cooldown = _config.payouts.destinationCooldown.count() * 1000;
    std::int64_t payable = d.atUnixMillis;
    if (!previous) {
        records.putDestination({d.uid, address, d.atUnixMillis});  // the first destination is no change
    } else if (previous->address != address) {
        // Compared with the latest destination alone, so going back to an address used earlier is
        // a change as well and starts a new cool-down.
        records.putDestination({d.uid, address, d.atUnixMillis});
        payable = d.atUnixMillis + cooldown;
    } else if (previous->sinceMillis + cooldown > d.atUnixMillis && previous->sinceMillis != d.atUnixMillis) {
        // Still within the cool-down of a recent change, unless that change was the first destination.
        const auto decisions = records.decisionsOf(d.uid);
        // Looks for a grant older than the current destination. If the first grant was on day 0
        // and the next goes to the same address on day 1, there is none, so no wait applies
        // although the cool-down from day 0 is still running.
        const bool firstEver =
            std::none_of(decisions.begin(), decisions.end(), [&](const CashoutDecision& o) {
                return o.id != decisionId && o.decision == "granted" &&
                       o.atUnixMillis < previous->sinceMillis;
            });
        if (!firstEver)
            payable = previous->sinceMillis + cooldown;
    }
    // Written for a payout in review too, and before the review event: payableAt needs the time
    // after an approval, and the later event has to be the last one for the state to be in-review.
    records.insertPayoutEvent({0, decisionId, states::requested, std::to_string(payable), d.atUnixMillis});
    records.recordDestinationUse(address, d.uid);
    if (!reasons.empty()) {
        records.insertPayoutEvent({0, decisionId, states::inReview, reasons.dump(), d.atUnixMillis});
        spdlog::info("payouts: payout {} is in review ({} reasons)", decisionId, reasons.size());
        return {payable, true};
    }
    // With no wait the granted event is stored right away, so markPaid accepts the payout at once.
    // Otherwise payoutIn adds it when the time has come.
    if (payable <= d.atUnixMillis)
        records.insertPayoutEvent({0, decisionId, states::granted, "", d.atUnixMillis});
    return {payable, false};
}

// Tells the player about the request at the account's own address, not at the payout address, so
// the owner hears of a destination they did not choose. Takes the result of onGranted.
void Payouts::mailConfirmation(const CashoutDecision& d, const GrantedPayout& payout) {
    const std::int64_t payableAtMillis = payout.payableAtMillis;
    mail::MailMessage message;
    message.to = d.accountEmail;
    message.subject = "Your cashout request";
    // The review is tested first because a payout in review has a payable time as well, often one
    // already reached, and the mail would otherwise call it payable now.
    std::string when = payout.inReview
                           ? "It is checked by our team before it is paid; this can take a few days."
                       : payableAtMillis <= d.atUnixMillis
                           ? "It is payable now."
                           : fmt::format(
                                 "This address is new for your account, so the payout becomes payable "
                                 "at {} (UTC).",
                                 util::formatUtc(payableAtMillis));
    message.textBody = fmt::format(
        "You asked for a cashout of {} coins to this address:\n\n    {}\n\n{}\n\nIf you did not ask for "
        "this, or the address is wrong, contact {} before then: the payout will be stopped and your coins "
        "returned.\n",
        d.coins, d.cashoutEmail, when, _config.payouts.supportContact);
    try {
        _mailer.send(message);
    } catch (const std::exception& e) {
        // The grant stands; the payout page shows the same destination and date.
        spdlog::warn("payouts: the confirmation mail of decision {} was not sent: {}", d.id, e.what());
    }
}

// Builds the JSON of one payout for players and operators alike; `forOperator` adds the account
// and the review reasons. `promote` says what happens to a requested payout whose time has come:
// None leaves it, Show adds the granted event to the reply alone, and Store writes it, which needs
// a write transaction.
json Payouts::payoutIn(storage::Transaction& tx, const CashoutDecision& d, bool forOperator, std::int64_t now,
                       Promotion promote) {
    auto& records = tx.records();
    // A reply that cannot be read leaves both amounts empty instead of failing the whole list.
    json reply = json::parse(d.replyJson, nullptr, false);
    json p = {{"id", d.id},
              {"requestedAt", d.atUnixMillis},
              {"coins", d.coins},
              {"destination", d.cashoutEmail},
              {"amountEur", reply.is_object() ? reply.value("amountEur", "") : ""},
              {"amountBtc", reply.is_object() ? reply.value("amount", "") : ""}};
    if (forOperator) {
        p["accountEmail"] = d.accountEmail;
        p["uid"] = d.uid;
    }
    // A flagged decision has no payout steps, so it returns early, without the members "payableAt"
    // and "events".
    if (d.decision == "flagged") {
        p["state"] = states::held;
        p["stateAt"] = d.atUnixMillis;
        p["reasonText"] =
            fmt::format("Held for review. Contact {} to have it looked at.", _config.payouts.supportContact);
        return p;
    }
    auto events = records.payoutEvents(d.id);
    const std::int64_t payable = payableAt(d, events);
    // An approved payout passes this test too, as currentState reports it as requested. The list
    // cannot be empty here, because an empty one counts as granted, so back() below has an
    // element. Payable on day 17 and approved on day 20 gives a granted event dated day 20;
    // approved on day 12, it is dated day 17.
    if (promote != Promotion::None && currentState(events) == states::requested && now >= payable) {
        // An approval made after the payable time makes it payable from then on.
        const std::int64_t at = std::max(payable, events.back().atMillis);
        if (promote == Promotion::Store) {
            records.insertPayoutEvent({0, d.id, states::granted, "", at});
            // Read again so that the reply is built from the stored events, the new one included.
            events = records.payoutEvents(d.id);
        } else {
            // The player's own views only read; the next operator step stores the same event.
            events.push_back({0, d.id, states::granted, "", at});
        }
    }
    const std::string state = currentState(events);
    p["state"] = state;
    // A grant without events shows the time of its decision.
    p["stateAt"] = events.empty() ? d.atUnixMillis : events.back().atMillis;
    // Searches the whole list, not just the last event, so operators still see the reasons after
    // the payout was approved, paid or rejected.
    if (forOperator)
        if (const auto* review = eventOf(events, states::inReview))
            p["reviewReasons"] = json::parse(review->detail, nullptr, false);
    if (state == states::inReview)
        p["reasonText"] = fmt::format(
            "In review: this payout is checked before it is paid. Contact {} with "
            "any questions.",
            _config.payouts.supportContact);
    p["payableAt"] = payable;
    // The detail means something else in each state: the payment reference here, a reason code for
    // a rejection. Both are read from the last event, which is the one that set the state.
    if (state == states::paid)
        p["reference"] = events.back().detail;
    if (state == states::rejected) {
        p["reason"] = events.back().detail;
        p["reasonText"] = reasonText(events.back().detail);
    }
    if (state == states::requested)
        p["reasonText"] = fmt::format("Waiting until {} (UTC): the destination is new for this account.",
                                      util::formatUtc(payable));
    // The details stay out of this list: players get it too, and the detail of an in-review event
    // names other accounts and a network.
    json history = json::array();
    for (const auto& e : events)
        history.push_back({{"state", e.state}, {"at", e.atMillis}});
    p["events"] = history;
    return p;
}

// The payouts screen of the app. The time comes from the call context, so the promotions, the next
// cashout date and the wallet in one reply agree on what now is.
json Payouts::payoutsOf(const functions::CallContext& ctx, const json& data) {
    const std::string& uid = ctx.caller.uid;
    const auto values = _economy.values();
    const auto minimumIt = values.find("MINIMUM_WITHDRAW");
    const std::int64_t minimum = minimumIt == values.end() ? 0 : minimumIt->second;
    return _storage.read([&](storage::Transaction& tx) {
        json list = json::array();
        // Players see granted and flagged decisions; a request with another decision did not
        // become a payout.
        for (const auto& d : tx.records().decisionsOf(uid))
            if (d.decision == "granted" || d.decision == "flagged")
                list.push_back(payoutIn(tx, d, false, ctx.nowMillis, Promotion::Show));
        const auto wallet = tx.wallet(uid);
        const auto last = tx.lastGrantedCashoutMillis(uid);
        // The cast is around the whole product, so a part of a day would count: a wait of 0.5
        // gives 43,200,000 ms. In the reply, 0 means no wait, either because there was no cashout
        // yet or because the wait is over.
        const std::int64_t next =
            last ? *last + static_cast<std::int64_t>(_economy.cashoutWaitDays() * millisPerDay) : 0;
        // With the whole wallet, so the app shows the same balance in its top bar as on this screen.
        json reply = economy::Economy::withWallet(json{{"payouts", list},
                                                       {"minimum", minimum},
                                                       {"nextCashoutAt", next > ctx.nowMillis ? next : 0},
                                                       {"held", wallet.flagged}},
                                                  wallet, ctx.nowMillis);
        addNews(tx, uid, data, reply);
        return reply;
    });
}

// Pages through the ledger by entry id: the "next" of one reply is the "before" of the following
// request, and a null "next" marks the end.
json Payouts::history(const functions::CallContext& ctx, const json& data) {
    if (!data.is_object())
        invalid("history: the request must be an object");
    std::int64_t before = 0;
    // null is taken like a missing member, and both leave 0, the start of the list.
    if (data.contains("before") && !data["before"].is_null()) {
        if (!data["before"].is_number_integer() || data["before"].get<std::int64_t>() < 1)
            invalid("history: \"before\" is an entry id");
        before = data["before"].get<std::int64_t>();
    }
    std::size_t limit = defaultPageSize;
    // Unlike "before", a null limit is refused, because it is not an integer.
    if (data.contains("limit")) {
        if (!data["limit"].is_number_integer() || data["limit"].get<std::int64_t>() < 1)
            invalid("history: \"limit\" is a whole number from 1");
        limit = std::min<std::size_t>(data["limit"].get<std::size_t>(), maxPageSize);
    }
    // Asks for one row more than the page holds, to learn whether another page exists without
    // counting. With a limit of 20, 21 rows mean there is more: the last is dropped and "next" is
    // the id of the 20th.
    auto rows = _storage.read([&](storage::Transaction& tx) {
        return tx.records().entriesBefore(ctx.caller.uid, before, limit + 1);
    });
    const bool more = rows.size() > limit;
    if (more)
        rows.pop_back();
    json entries(json::value_t::array);
    auto& list = entries.get_ref<json::array_t&>();
    list.reserve(rows.size());
    for (auto& e : rows)
        list.push_back(
            entryJson(e.id, e.atMillis, std::move(e.kind), e.amount, e.multiplierMilli, e.balanceAfter));
    json reply(json::value_t::object);
    auto& m = reply.get_ref<json::object_t&>();
    m.emplace_hint(m.end(), "entries", std::move(entries));
    // Only the kind was moved out of the rows above, so the id is still there to read. When there
    // is more, at least one row is left, as the limit is 1 or higher.
    m.emplace_hint(m.end(), "next", more ? json(rows.back().id) : json());
    return reply;
}

// What the player should know before deleting the account. The open payouts counted here are ones
// that deleteAccount keeps no record of, since they have no paid event.
json Payouts::deletionNotice(const functions::CallContext& ctx) {
    return _storage.read([&](storage::Transaction& tx) {
        int open = 0;
        for (const auto& d : tx.records().decisionsOf(ctx.caller.uid)) {
            if (d.decision != "granted")
                continue;
            // Takes the stored state without promoting it, which does not change the count:
            // requested and granted are both open. An approved payout comes back as requested, and
            // a grant without events as granted.
            const auto state = currentState(tx.records().payoutEvents(d.id));
            open +=
                state == states::requested || state == states::granted || state == states::inReview ? 1 : 0;
        }
        return json{{"balance", tx.wallet(ctx.caller.uid).balance},
                    {"retentionDays", _config.payouts.retentionDays},
                    {"openPayouts", open}};
    });
}

// The operator's list, optionally of one state. The limit applies to the decisions read, before
// the filter, so a filtered list can be shorter than the limit.
json Payouts::list(const std::string& state, std::size_t limit) {
    // No "approved" here, because payoutIn reports such a payout as requested or, once payable, as
    // granted.
    static const std::set<std::string> known = {states::requested, states::inReview, states::granted,
                                                states::paid,      states::rejected, states::held};
    if (!state.empty() && !known.count(state))
        invalid("payouts: the state is one of requested, in-review, granted, paid, rejected, held");
    const std::int64_t now = _clock();
    // A write transaction although it lists, since payoutIn stores the granted event of payouts
    // that have become payable. The filter looks at the state after that step.
    return _storage.write([&](storage::Transaction& tx) {
        json list = json::array();
        for (const auto& d : tx.records().payoutDecisions(limit)) {
            json p = payoutIn(tx, d, true, now, Promotion::Store);
            if (state.empty() || p["state"] == state)
                list.push_back(p);
        }
        return list;
    });
}

// Can run in a read transaction without promotion, because a payout stays in review until an
// operator acts, however much time passes.
json Payouts::review(std::size_t limit) {
    const std::int64_t now = _clock();
    return _storage.read([&](storage::Transaction& tx) {
        json list = json::array();
        for (const auto& d : tx.records().decisionsInState(states::inReview, limit))
            list.push_back(payoutIn(tx, d, true, now, Promotion::None));
        return list;
    });
}

// The payouts that still need something to happen, in the order of their ids. The limit applies to
// each state, so the list can hold up to four times as many.
json Payouts::open(std::size_t limit) {
    const std::int64_t now = _clock();
    return _storage.write([&](storage::Transaction& tx) {
        // Gathered in full before payoutIn runs. Promoting inside the first loop could turn a
        // requested payout into a granted one, and the later search for granted would then find it
        // a second time.
        std::vector<CashoutDecision> waiting;
        // "approved" has to be asked for by name, as it is a stored state of its own; it becomes
        // requested only through currentState.
        for (const char* state : {states::inReview, states::requested, states::approved, states::granted})
            for (auto& d : tx.records().decisionsInState(state, limit))
                waiting.push_back(std::move(d));
        std::sort(waiting.begin(), waiting.end(),
                  [](const CashoutDecision& a, const CashoutDecision& b) { return a.id < b.id; });
        json list = json::array();
        for (const auto& d : waiting)
            list.push_back(payoutIn(tx, d, true, now, Promotion::Store));
        return list;
    });
}

// One account's payouts with the operator's extra members. It only reads, so a payout that has
// become payable is shown as granted without storing the event.
json Payouts::listOf(const std::string& uid) {
    const std::int64_t now = _clock();
    return _storage.read([&](storage::Transaction& tx) {
        json list = json::array();
        for (const auto& d : tx.records().decisionsOf(uid))
            if (d.decision == "granted" || d.decision == "flagged")
                list.push_back(payoutIn(tx, d, true, now, Promotion::Show));
        return list;
    });
}

// Ends a review. Approval does not skip the cool-down: the payout goes on as requested and waits
// for the time that onGranted stored.
json Payouts::approve(std::int64_t id) {
    const std::int64_t now = _clock();
    json p = _storage.write([&](storage::Transaction& tx) {
        auto d = tx.records().decision(id);
        if (!d || d->decision != "granted")
            throw ServiceError(ErrorKind::NotFound, fmt::format("approve: no granted payout has id {}", id));
        const json before = payoutIn(tx, *d, true, now, Promotion::Store);
        if (before["state"] != states::inReview)
            throw ServiceError(
                ErrorKind::InvalidArgument,
                fmt::format("approve: payout {} is {}; only a payout in review can be approved", id,
                            before["state"].get<std::string>()));
        // A false result means that this payout already has such an event, so the same step is not
        // stored twice; markPaid and reject rely on this too.
        if (!tx.records().insertPayoutEvent({0, id, states::approved, "", now}))
            throw ServiceError(ErrorKind::InvalidArgument,
                               fmt::format("approve: payout {} is approved already", id));
        // Storing here makes the payout granted in the same step if its time has already come, so
        // the operator can pay it without another request in between.
        return payoutIn(tx, *d, true, now, Promotion::Store);
    });
    spdlog::info("admin: payout {} approved", id);
    return p;
}

// Records a payment made elsewhere; nothing is sent from here. The reference becomes the detail of
// the paid event, where payoutIn and deleteAccount read it.
json Payouts::markPaid(std::int64_t id, const std::string& reference) {
    // The reference ends up in JSON replies, and the JSON library throws when it has to write text
    // that is not valid UTF-8.
    if (reference.empty() || reference.size() > 200 || !util::isValidUtf8(reference))
        invalid("mark-paid: the payment reference is 1 to 200 characters of text");
    const std::int64_t now = _clock();
    json p = _storage.write([&](storage::Transaction& tx) {
        auto d = tx.records().decision(id);
        if (!d || d->decision != "granted")
            throw ServiceError(ErrorKind::NotFound,
                               fmt::format("mark-paid: no granted payout has id {}", id));
        // Promotes first, so a payout whose waiting time has just ended counts as granted and can
        // be paid. One still waiting or in review is refused below.
        const json before = payoutIn(tx, *d, true, now, Promotion::Store);
        if (before["state"] != states::granted)
            throw ServiceError(ErrorKind::InvalidArgument,
                               fmt::format("mark-paid: payout {} is {}; only a granted payout can be paid",
                                           id, before["state"].get<std::string>()));
        if (!tx.records().insertPayoutEvent({0, id, states::paid, reference, now}))
            throw ServiceError(ErrorKind::InvalidArgument,
                               fmt::format("mark-paid: payout {} is paid already", id));
        // Paid is a final state, so there is nothing left to promote.
        return payoutIn(tx, *d, true, now, Promotion::None);
    });
    spdlog::info("admin: payout {} marked paid", id);
    return p;
}

// Ends a payout that is not paid yet and gives the coins back. The code is checked before the
// transaction starts, and a wrong one is answered with the list of valid codes.
json Payouts::reject(std::int64_t id, const std::string& reasonCode) {
    if (!*reasonText(reasonCode)) {
        std::string codes;
        for (const auto& r : rejectionReasons())
            codes += std::string(codes.empty() ? "" : ", ") + r.code;
        invalid(fmt::format("reject: the reason is one of {}", codes));
    }
    const std::int64_t now = _clock();
    json p = _storage.write([&](storage::Transaction& tx) {
        auto d = tx.records().decision(id);
        if (!d || d->decision != "granted")
            throw ServiceError(ErrorKind::NotFound, fmt::format("reject: no granted payout has id {}", id));
        const json before = payoutIn(tx, *d, true, now, Promotion::Store);
        // Leaves out paid and rejected: coins must not come back for a payout that was paid, nor a
        // second time for one already rejected.
        if (before["state"] != states::requested && before["state"] != states::granted &&
            before["state"] != states::inReview)
            throw ServiceError(
                ErrorKind::InvalidArgument,
                fmt::format("reject: payout {} is {}; only a requested, in-review or granted payout can be "
                            "rejected",
                            id, before["state"].get<std::string>()));
        // The event is unique per payout, so the coins come back once however often this runs.
        if (!tx.records().insertPayoutEvent({0, id, states::rejected, reasonCode, now}))
            throw ServiceError(ErrorKind::InvalidArgument,
                               fmt::format("reject: payout {} is rejected already", id));
        // Posted in the same transaction as the event, so the state and the balance change
        // together. The 1000 is a multiplier of 1, which returns exactly the coins of the
        // decision, and the reference has the form that deleteAccount matches ledger entries by.
        _economy.post(tx, d->uid, now, economy::kinds::cashoutReturned, d->coins, 1000,
                      "decision:" + d->withdrawKey);
        return payoutIn(tx, *d, true, now, Promotion::None);
    });
    spdlog::info("admin: payout {} rejected ({})", id, reasonCode);
    return p;
}

// Gathers what is stored about one player into a single JSON object. It only reads, so payouts
// that have become payable are shown as granted and nothing is stored.
json Payouts::exportData(const std::string& uid) {
    const std::int64_t now = _clock();
    return _storage.read([&](storage::Transaction& tx) {
        auto& records = tx.records();
        const auto user = tx.userById(uid);
        if (!user)
            throw ServiceError(ErrorKind::NotFound, "exportData: no user record");
        json codes = json::array();
        std::vector<std::string> myCodes;
        for (const auto& path : records.ownedPaths(uid)) {
            // Keys are leaf paths relative to the node: under "Codes/ABC" the leaf "Codes/ABC/x"
            // gets the key "x", and a value on the node itself gets an empty key.
            json node = json::object();
            for (const auto& leaf : tx.leaves(path))
                node[leaf.path.size() > path.size() ? leaf.path.substr(path.size() + 1) : ""] =
                    json::parse(leaf.valueJson, nullptr, false);
            codes.push_back({{"path", path}, {"values", node}});
            // The 6 is the length of "Codes/", so "Codes/ABC" gives the code "ABC".
            if (path.rfind("Codes/", 0) == 0)
                myCodes.push_back(path.substr(6));
        }
        // Referral values written under other players' codes, keyed by one of the player's own: found
        // by the leaves' author index, never by a look at everyone's codes.
        json written = json::array();
        for (const auto& leaf : records.leavesBy(uid)) {
            if (leaf.path.rfind("Codes/", 0) != 0)
                continue;
            // There is a slash to find, as the path starts with "Codes/". For "Codes/XYZ/ABC" the
            // key is "ABC" and the node "Codes/XYZ": exported if ABC is the player's own code.
            // "Codes/ABC/ABC" is left out, because it lies in the player's own node and is already
            // among the codes.
            const auto slash = leaf.path.rfind('/');
            const std::string key = leaf.path.substr(slash + 1);
            const std::string node = leaf.path.substr(0, slash);
            if (std::find(myCodes.begin(), myCodes.end(), key) != myCodes.end() && node != "Codes/" + key)
                written.push_back(
                    {{"path", leaf.path}, {"value", json::parse(leaf.valueJson, nullptr, false)}});
        }
        const auto wallet = tx.wallet(uid);
        json ledger = json::array();
        for (auto& e : tx.entries(uid))
            ledger.push_back(
                entryJson(e.id, e.atMillis, std::move(e.kind), e.amount, e.multiplierMilli, e.balanceAfter));
        json decisions = json::array();
        json payoutList = json::array();
        for (const auto& d : records.decisionsOf(uid)) {
            decisions.push_back(decisionJson(d));
            // Built as for the player, without the review reasons, which name other accounts. The
            // decisions above are exported whatever their outcome.
            if (d.decision == "granted" || d.decision == "flagged")
                payoutList.push_back(payoutIn(tx, d, false, now, Promotion::Show));
        }
        json seeds = json::array();
        for (const auto& s : records.seeds(uid)) {
            json j = {
                {"id", s.id}, {"seedHash", s.seedHash}, {"clientSeed", s.clientSeed}, {"draws", s.draws}};
            // The server seed is given out only once it has a reveal time; until then the export
            // holds just its hash.
            if (s.revealedMillis)
                j["serverSeed"] = s.serverSeed;
            seeds.push_back(j);
        }
        // The referrals part says whether the player was referred, but not by whom, as that is
        // another person's account.
        return json{{"exportedAt", now},
                    {"profile",
                     {{"uid", user->uid},
                      {"email", user->email},
                      {"displayName", user->displayName},
                      {"emailVerified", user->emailVerified},
                      {"createdAt", user->createdAtMillis}}},
                    {"codes", codes},
                    {"referrals",
                     {{"referred", !wallet.referrerUid.empty()},
                      {"earnedFromReferrals", wallet.earnedFromRef},
                      {"contributionsWritten", written}}},
                    {"balance", wallet.balance},
                    {"ledger", ledger},
                    {"decisions", decisions},
                    {"payouts", payoutList},
                    {"seeds", seeds}};
    });
}

// Erases the account but keeps a record of paid cashouts for the retention time. Whatever is to be
// kept has to be read and stored before eraseAccount runs, and the steps share one write
// transaction.
void Payouts::deleteAccount(const std::string& uid) {
    const std::int64_t now = _clock();
    // Made from random bytes and not from the uid, so it cannot be worked out again from the
    // account. The kept rows of one deletion share it, which still ties a decision to its ledger
    // entries.
    const std::string anonymousId = util::sha256Hex(util::randomBytes(16)).substr(0, 24);
    // Widened to 64 bits before the multiplication. Stored with each kept row as the time until
    // which it is held.
    const std::int64_t keptUntil =
        now + static_cast<std::int64_t>(_config.payouts.retentionDays) * millisPerDay;
    // Returns the address because the mailer needs it after the user record is gone.
    const std::string email = _storage.write([&](storage::Transaction& tx) {
        auto& records = tx.records();
        const auto user = tx.userById(uid);
        if (!user)
            throw ServiceError(ErrorKind::NotFound, "deleteAccount: no user record");
        // What must be kept: paid cashouts' decisions and their ledger entries, under an id of no one.
        std::set<std::string> paidReferences;
        for (const auto& d : records.decisionsOf(uid)) {
            // Done for decisions of any outcome. Without the check for an empty key, the path
            // would be the bare "Withdraw/", which names no single record.
            if (!d.withdrawKey.empty())
                tx.deleteLeaves("Withdraw/" + d.withdrawKey);
            if (d.decision != "granted")
                continue;
            const auto events = records.payoutEvents(d.id);
            // Without a paid event nothing is kept, so requested, granted, in-review and rejected
            // payouts go with the account.
            const auto* paid = eventOf(events, states::paid);
            if (!paid)
                continue;
            json reply = json::parse(d.replyJson, nullptr, false);
            // The destination is kept as a hash of the folded address: a known address can still
            // be compared with it, but the record does not show it. The account's email and uid
            // are left out.
            json kept = {{"decisionId", d.id},
                         {"requestedAt", d.atUnixMillis},
                         {"coins", d.coins},
                         {"reply", reply.is_discarded() ? json() : reply},
                         {"paidAt", paid->atMillis},
                         {"paymentReference", paid->detail},
                         {"destinationSha256", util::sha256Hex(util::foldEmail(d.cashoutEmail))}};
            records.insertRetained({anonymousId, "decision", kept.dump(), keptUntil});
            paidReferences.insert("decision:" + d.withdrawKey);
        }
        // Keeps the entries whose reference names a paid decision, in the form "decision:" and its
        // key; wins, bets and bonuses are not copied.
        for (const auto& e : tx.entries(uid)) {
            if (!paidReferences.count(e.reference))
                continue;
            json kept = {{"entryId", e.id},
                         {"at", e.atMillis},
                         {"kind", e.kind},
                         {"amount", e.amount},
                         {"reference", e.reference}};
            records.insertRetained({anonymousId, "ledger-entry", kept.dump(), keptUntil});
        }
        // The tree: the code node, and everything else the account wrote (referral values under
        // other codes, cashout records an app wrote itself), by the leaves' author index: the cost
        // is the player's own data, whatever everyone else keeps.
        for (const auto& path : records.ownedPaths(uid)) {
            // The leaves and the note of who owns the node are removed separately, so both calls
            // are needed.
            tx.deleteLeaves(path);
            tx.clearNodeOwner(path);
        }
        records.deleteLeavesBy(uid);
        records.eraseAccount(uid);
        // Also clears out kept rows whose time is over. The limit is the current time, while the
        // rows stored above are dated ahead by the retention days.
        records.deleteRetainedUntil(now);
        return user->email;
    });
    // Runs after the transaction, so a deletion that throws leaves the waiting mails alone. The
    // log line gives a count and names neither the account nor its address.
    const std::size_t forgotten = _mailer.forget(email);
    spdlog::info("account deleted; {} undelivered mails removed", forgotten);
}

}  // namespace backend::payouts
