/*
 * Compares what the players reported with the server's ledgers, cashout decisions and "Withdraw"
 * records, and turns each comparison into one line of the verdict. A first pass over the ledgers
 * checks their arithmetic and gathers totals by share id, by reservation key and by e-mail
 * address. The referral and cashout checks then read those totals, so they must come after that
 * pass. Mismatches are counted rather than thrown, so one wrong book does not hide the others.
 */
#include "Books.h"

#include <fmt/format.h>

#include <set>

namespace players {

namespace {

// One failed check makes `holds` false for good, whatever passes later. `wrong` is printed only on
// failure.
void check(Verdict& v, bool ok, const std::string& what, int wrong = 0) {
    v.holds = v.holds && ok;
    v.lines.push_back(ok ? "ok     " + what : fmt::format("WRONG  {} ({} cases)", what, wrong));
}

// Adds up the second element of each item: [["a", 20], ["b", 30]] gives 50, an empty list 0.
std::int64_t sum(const nlohmann::json& list) {
    std::int64_t total = 0;
    for (const auto& c : list)
        total += c[1].get<std::int64_t>();
    return total;
}

}  // namespace

Verdict checkBooks(const std::vector<nlohmann::json>& results,
                   const std::map<std::string, nlohmann::json>& ledgers, const nlohmann::json& decisions,
                   const nlohmann::json& withdraw) {
    Verdict v;

    // The ledger itself: each entry starts where the one before ended, the balance is their sum, and
    // every wheel win is paid for by an ad of its own.
    int unbalanced = 0, missingBooks = 0, adsTwice = 0;
    std::int64_t entries = 0;
    std::set<std::string> adsPaid;
    std::map<std::string, std::int64_t> sharesPaid, sharesReceived, reservedByKey;
    // The maps above are keyed by share id or Withdraw key, to match ledgers with each other and
    // with the records; these are keyed by e-mail address, to match a ledger with its player's
    // report.
    std::map<std::string, std::int64_t> paidBy, receivedBy, reservationsOf;
    for (const auto& r : results) {
        const std::string email = r.value("email", "");
        auto it = ledgers.find(email);
        // A player without a usable ledger is counted and skipped. Its totals stay at zero, so any
        // coins it reported also fail the later checks.
        if (it == ledgers.end() || !it->second.is_object() || !it->second.contains("entries")) {
            ++missingBooks;
            continue;
        }
        std::int64_t running = 0;
        for (const auto& e : it->second["entries"]) {
            ++entries;
            const std::int64_t amount = e["amount"];
            const std::string kind = e["kind"], ref = e.value("reference", "");
            // A true comparison adds 1, so this counts the bad entries.
            unbalanced += e["balanceAfter"].get<std::int64_t>() != running + amount;
            running += amount;
            // A reference without the "ad:" prefix is counted as wrong and never inserted, so
            // `adsPaid` holds distinct ads only.
            if (kind == "wheel-win")
                adsTwice += ref.rfind("ad:", 0) != 0 || !adsPaid.insert(ref).second;
            // For "share:ab12:40" the last colon is at 10, so the id is "ab12" and the coins 40.
            if (kind == "referral-share-paid") {  // "share:<id>:<coins>"
                const auto colon = ref.rfind(':');
                const std::int64_t coins = std::stoll(ref.substr(colon + 1));
                sharesPaid[ref.substr(6, colon - 6)] += coins;
                paidBy[email] += coins;
            }
            if (kind == "referral-share-received") {  // "share:<id>"
                sharesReceived[ref.substr(6)] += amount;
                receivedBy[email] += amount;
            }
            if (kind == "cashout-reserved") {  // "decision:<Withdraw key>"
                reservedByKey[ref.substr(9)] += -amount;
                ++reservationsOf[email];
            }
        }
        unbalanced += it->second["balance"].get<std::int64_t>() != running;
    }
    check(v, unbalanced == 0 && missingBooks == 0,
          fmt::format("{} ledger entries: every balance is the sum of its entries, each entry starts from "
                      "the balance before it",
                      entries),
          unbalanced + missingBooks);
    check(v, adsTwice == 0, fmt::format("{} wheel wins, each paid for by an ad of its own", adsPaid.size()),
          adsTwice);

    // Referrals: what each player saw handed over and collected is what its ledger says, and every
    // share received was paid, once, with the same coins.
    int sharesWrong = 0, reportWrong = 0, creditWrong = 0;
    std::int64_t coinsReceived = 0;
    for (const auto& [id, coins] : sharesReceived) {
        auto paid = sharesPaid.find(id);
        sharesWrong += paid == sharesPaid.end() || paid->second != coins;
        coinsReceived += coins;
    }
    for (const auto& r : results) {
        const std::string email = r.value("email", "");
        // Indexing a map creates a missing total as 0, so a player without referrals compares 0
        // with 0.
        reportWrong += sum(r["handedOver"]) != paidBy[email] || sum(r["collected"]) != receivedBy[email];
        // The default of -1 makes a report without "credited" fail even when nothing was
        // collected.
        creditWrong += sum(r["collected"]) != r.value("credited", std::int64_t{-1});
    }
    check(v, sharesWrong == 0,
          fmt::format("{} referral shares ({} coins) received, each paid once with the same coins by the "
                      "referred player's ledger",
                      sharesReceived.size(), coinsReceived),
          sharesWrong);
    check(v, reportWrong == 0, "every hand-over and collection a player saw is in its ledger", reportWrong);
    check(v, creditWrong == 0, "each referrer was announced exactly what it collected", creditWrong);

    // Cashouts: each grant a player saw has one granted decision, one reservation of exactly its
    // coins and one "Withdraw" record of those coins; an honest player is never flagged.
    std::map<std::string, int> grantedDecisions, decisionsByUid, recordsByEmail;
    if (decisions.is_array()) {
        for (const auto& d : decisions) {
            ++decisionsByUid[d.value("uid", "")];
            if (d.value("decision", "") == "granted")
                ++grantedDecisions[d.value("uid", "")];
        }
    }
    if (withdraw.is_object()) {
        for (const auto& [key, record] : withdraw.items())
            ++recordsByEmail[record.value("UserEmail", "")];
    }
    int grantWrong = 0, recordWrong = 0, decisionWrong = 0, flagged = 0, grants = 0;
    for (const auto& r : results) {
        const int granted = r.value("granted", 0);
        grants += granted;
        const std::string uid = r.value("uid", ""), email = r.value("email", "");
        // A player that reports 2 grants needs 2 granted decisions under its uid and 2
        // reservations under its e-mail address.
        grantWrong += grantedDecisions[uid] != granted || reservationsOf[email] != granted;
        recordWrong += recordsByEmail[email] != granted;
        // Two grants, one refusal and no flag must have left three decisions.
        decisionWrong += decisionsByUid[uid] != granted + r.value("refused", 0) + r.value("flagged", 0);
        flagged += r.value("flagged", 0);
    }
    for (const auto& [key, coins] : reservedByKey) {
        // The default of -1 cannot equal a reservation's positive coins, so a record without
        // "Coins" counts as wrong.
        recordWrong += !withdraw.is_object() || !withdraw.contains(key) ||
                       withdraw[key].value("Coins", std::int64_t{-1}) != coins;
    }
    check(v, grantWrong == 0,
          fmt::format("{} granted cashouts, each with one granted decision and one reservation", grants),
          grantWrong);
    check(v, recordWrong == 0, "each reservation has its one Withdraw record of exactly its coins",
          recordWrong);
    check(v, decisionWrong == 0, "every answered cashout request left exactly one decision record",
          decisionWrong);
    check(v, flagged == 0, "no honest player was answered \"ch\"", flagged);
    return v;
}

}  // namespace players
