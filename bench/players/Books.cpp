#include "Books.h"

#include <fmt/format.h>

#include <map>
#include <set>

namespace players {

namespace {

bool isCodeForm(const std::string& key) {
    if (key.size() != 6)
        return false;
    for (char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

void check(Verdict& v, bool ok, const std::string& what, int wrong = 0) {
    v.holds = v.holds && ok;
    v.lines.push_back(ok ? "ok     " + what : fmt::format("WRONG  {} ({} cases)", what, wrong));
}

}  // namespace

Verdict checkBooks(const std::vector<nlohmann::json>& results, const nlohmann::json& codes,
                   const nlohmann::json& decisions, const nlohmann::json& withdraw) {
    Verdict v;
    std::map<std::string, std::int64_t> handed;  // path -> coins
    std::map<std::string, std::int64_t> collected;
    int handedTwice = 0, strangerHanded = 0, collectedTwice = 0, notHanded = 0, otherValue = 0,
        foreignCollection = 0, creditMismatch = 0;
    std::int64_t coinsHanded = 0, coinsCollected = 0;

    for (const auto& r : results) {
        const std::string code = r.value("code", ""), referrer = r.value("referrer", "");
        for (const auto& c : r["handedOver"]) {
            std::string path = c[0];
            std::int64_t coins = c[1];
            coinsHanded += coins;
            handedTwice += !handed.emplace(path, coins).second;
            strangerHanded += path.substr(6, 6) != referrer || coins < 0;
        }
    }
    for (const auto& r : results) {
        const std::string code = r.value("code", "");
        std::int64_t sum = 0;
        for (const auto& c : r["collected"]) {
            std::string path = c[0];
            std::int64_t coins = c[1];
            sum += coins;
            coinsCollected += coins;
            collectedTwice += !collected.emplace(path, coins).second;
            foreignCollection += path.substr(6, 6) != code;
            auto h = handed.find(path);
            notHanded += h == handed.end();
            otherValue += h != handed.end() && h->second != coins;
        }
        creditMismatch += sum != r.value("credited", std::int64_t{-1});
    }
    check(v, handedTwice == 0 && strangerHanded == 0,
          fmt::format("{} contributions ({} coins), each handed over once, by a player the code referred",
                      handed.size(), coinsHanded),
          handedTwice + strangerHanded);
    check(v, collectedTwice == 0 && foreignCollection == 0,
          fmt::format("{} contributions ({} coins) collected, none twice, each by its code's owner",
                      collected.size(), coinsCollected),
          collectedTwice + foreignCollection);
    check(v, notHanded == 0 && otherValue == 0,
          "every collected coin was handed over by exactly one referred player", notHanded + otherValue);
    check(v, creditMismatch == 0, "each referrer was credited exactly what it collected", creditMismatch);

    // What is still in the database is what was handed over and not collected: nothing lost, nothing
    // made up.
    std::map<std::string, std::int64_t> remaining;
    if (codes.is_object()) {
        for (const auto& [code, node] : codes.items()) {
            if (!node.is_object())
                continue;
            for (const auto& [key, value] : node.items()) {
                if (isCodeForm(key) && value.is_number_integer())
                    remaining["Codes/" + code + "/" + key] = value.get<std::int64_t>();
            }
        }
    }
    std::map<std::string, std::int64_t> expected;
    for (const auto& [path, coins] : handed) {
        if (!collected.count(path))
            expected[path] = coins;
    }
    int remainderWrong = 0;
    for (const auto& [path, coins] : expected)
        remainderWrong += !remaining.count(path) || remaining[path] != coins;
    for (const auto& [path, coins] : remaining)
        remainderWrong += !expected.count(path);
    check(v, remainderWrong == 0,
          fmt::format("the database holds exactly the {} contributions not yet collected", expected.size()),
          remainderWrong);

    // Cashouts: each grant a player saw has one granted decision and one stored record.
    std::map<std::string, int> grantedDecisions, recordsByEmail, decisionsByUid;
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
    int grantWrong = 0, recordWrong = 0, decisionWrong = 0, grants = 0;
    for (const auto& r : results) {
        int granted = r.value("granted", 0);
        grants += granted;
        const std::string uid = r.value("uid", "");
        grantWrong += grantedDecisions[uid] != granted;
        recordWrong += recordsByEmail[r.value("email", "")] != granted;
        decisionWrong += decisionsByUid[uid] != granted + r.value("refused", 0) + r.value("flagged", 0);
    }
    check(v, grantWrong == 0,
          fmt::format("{} granted cashouts, each with exactly one granted decision", grants), grantWrong);
    check(v, recordWrong == 0, "each granted cashout stored exactly one record under Withdraw", recordWrong);
    check(v, decisionWrong == 0, "every answered cashout request left exactly one decision record",
          decisionWrong);
    return v;
}

}  // namespace players
