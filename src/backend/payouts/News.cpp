// What changed in a player's books that the player's app did not do: an operator's correction, a
// friend's share collected, a payout paid or rejected. The app keeps two marks (the newest ledger
// entry and the newest payout event it has seen) and sends them with its `wallet` or `payouts` call;
// the reply names what came after them, oldest first, and the marks to keep next. With null marks the
// reply only names where the books stand, so a first start does not replay an account's past.
#include <algorithm>
#include <optional>

#include "backend/ServiceError.h"
#include "backend/economy/Economy.h"
#include "backend/payouts/Payouts.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/storage/Storage.h"

namespace backend::payouts {

namespace {

using nlohmann::json;

// Bounds on what one call reads, whatever the marks say: the app asks every minute or so, far more
// often than a player books this many entries; older news past the bound is skipped, not repeated.
constexpr std::size_t entriesPage = 100;
constexpr std::size_t mostEntriesLooked = 300;
constexpr std::size_t mostPayoutsLooked = 20;

// A mark the app sent: absent (or null) is none; anything but a whole number from 0 is refused.
std::optional<std::int64_t> markOf(const json& data, const char* name) {
    if (!data.is_object())
        return std::nullopt;
    const auto it = data.find(name);
    if (it == data.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0)
        throw ServiceError(ErrorKind::InvalidArgument, std::string("\"") + name + "\" must be a whole number from 0");
    return it->get<std::int64_t>();
}

bool announced(const std::string& kind) {
    return kind == economy::kinds::adjustment || kind == economy::kinds::referralShareReceived;
}

}  // namespace

void Payouts::addNews(storage::Transaction& tx, const std::string& uid, const json& data, json& reply) {
    // The address players write to, the server's one setting: an app on another server names it too.
    reply["support"] = _config.payouts.supportContact;
    // Only a call that names the marks (null before its first answer) asks for the news: the other
    // wallet reads (a sign-in's, a refresh after a lost reply) cost no more than the wallet.
    if (!data.is_object() || (!data.contains("seenEntry") && !data.contains("seenEvent")))
        return;
    const auto seenEntry = markOf(data, "seenEntry");
    const auto seenEvent = markOf(data, "seenEvent");
    json news = json::array();

    std::int64_t newestEntry = seenEntry.value_or(0);
    std::int64_t before = 0;
    std::vector<json> entries;
    for (std::size_t looked = 0; looked < mostEntriesLooked;) {
        // Without a mark only the newest entry is wanted.
        const auto page = tx.records().entriesBefore(uid, before, seenEntry ? entriesPage : 1);
        bool past = false;
        for (const auto& e : page) {
            newestEntry = std::max(newestEntry, e.id);
            if (seenEntry && e.id <= *seenEntry) {
                past = true;
                break;
            }
            if (seenEntry && announced(e.kind))
                entries.push_back({{"kind", e.kind}, {"id", e.id}, {"at", e.atMillis}, {"amount", e.amount},
                                   {"balanceAfter", e.balanceAfter}});
        }
        looked += page.size();
        if (past || !seenEntry || page.size() < entriesPage)
            break;
        before = page.back().id;
    }
    std::reverse(entries.begin(), entries.end());

    std::int64_t newestEvent = seenEvent.value_or(0);
    std::vector<json> events;
    std::size_t payoutsLooked = 0;
    for (const auto& d : tx.records().decisionsOf(uid)) {
        if (d.decision != "granted")
            continue;
        if (++payoutsLooked > mostPayoutsLooked)
            break;
        json reply = json::parse(d.replyJson, nullptr, false);
        for (const auto& e : tx.records().payoutEvents(d.id)) {
            newestEvent = std::max(newestEvent, e.id);
            if (!seenEvent || e.id <= *seenEvent || (e.state != "paid" && e.state != "rejected"))
                continue;
            json item = {{"kind", e.state == "paid" ? "payout-paid" : "payout-rejected"},
                         {"id", e.id},
                         {"at", e.atMillis},
                         {"payout", d.id},
                         {"coins", d.coins},
                         {"amountEur", reply.is_object() ? reply.value("amountEur", "") : ""}};
            if (e.state == "paid") {
                item["reference"] = e.detail;
            } else {
                item["reason"] = e.detail;
                for (const auto& r : rejectionReasons())
                    if (e.detail == r.code)
                        item["reasonText"] = r.text;
            }
            events.push_back(std::move(item));
        }
    }
    std::sort(events.begin(), events.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });

    // One list in time order; at equal times the books' entries first.
    std::merge(entries.begin(), entries.end(), events.begin(), events.end(), std::back_inserter(news),
               [](const json& a, const json& b) { return a["at"].get<std::int64_t>() < b["at"].get<std::int64_t>(); });
    reply["news"] = std::move(news);
    reply["seenEntry"] = newestEntry;
    reply["seenEvent"] = newestEvent;
}

}  // namespace backend::payouts
