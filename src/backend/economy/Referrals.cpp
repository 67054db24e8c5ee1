// Referrals on the server: a code entered once makes its owner the player's referrer for good; the
// referred player's share of what it earns is computed here from its wallet and waits as a grant
// of the referrer until the referrer collects it. No player writes another player's coins.
#include <cctype>

#include "backend/economy/Arguments.h"
#include "backend/economy/Economy.h"
#include "backend/storage/PlayerRecords.h"
#include "backend/util/Crypto.h"
#include "rules/Referrals.h"

namespace backend::economy {

namespace {

constexpr const char* referralShare = "referral-share";
constexpr int maxReferralChain = 64;

// Guards the text before it becomes part of a tree path: exactly six characters of A-Z and 0-9.
// "AB12CD" passes, while "AB/2CD", a lower-case letter or a seventh character fails, so a code
// cannot add a level below Codes.
bool isCodeForm(const std::string& code) {
    if (code.size() != 6)
        return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

}  // namespace

json Economy::enterReferralCode(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    if (!data.contains("code") || !data["code"].is_string() ||
        data["code"].get_ref<const std::string&>().size() > 64)
        invalid("enterReferralCode: \"code\" is missing, not text or too long");
    std::string code = data["code"];
    // A pasted code keeps no spaces or line ends around it, and any letter case names it.
    const auto first = code.find_first_not_of(" \t\r\n");
    code = first == std::string::npos ? std::string()
                                      : code.substr(first, code.find_last_not_of(" \t\r\n") - first + 1);
    for (char& c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string& uid = ctx.caller.uid;
    const auto economy = values();
    const std::int64_t referredBonus = valueOf(economy, "REFERRED_BONUS_COINS");
    const std::int64_t referrerBonus = valueOf(economy, "REFERRER_BONUS_COINS");
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "enterReferralCode", ctx.nowMillis, [&] {
            auto w = tx.wallet(uid);
            // The screen's own checks, in its order.
            if (code.empty())
                return withWallet(json{{"error", "Please enter the code"}}, w, ctx.nowMillis);
            const std::string node = "Codes/" + code;
            const auto owner = isCodeForm(code) ? tx.nodeOwner(node) : std::nullopt;
            if (owner && *owner == uid)
                return withWallet(json{{"error", "You cannot use your own code."}}, w, ctx.nowMillis);
            if (!w.referrerUid.empty())
                return withWallet(json{{"error", "You have already entered a referral code."}}, w,
                                  ctx.nowMillis);
            if (!owner || !tx.hasLeaves(node + "/Email"))
                return withWallet(json{{"error", "There's no user with " + code + " code"}}, w,
                                  ctx.nowMillis);
            // No referral loops: the code's owner must not have been referred by this player, directly
            // or through others (two accounts entering each other's codes would both collect the
            // bonus). Chains are short; the walk is bounded all the same.
            std::string up = *owner;
            for (int hop = 0; hop < maxReferralChain && !up.empty(); ++hop) {
                up = tx.wallet(up).referrerUid;
                if (up == uid)
                    return withWallet(json{{"error", referralLoopRefusal}}, w, ctx.nowMillis);
            }
            w.balance =
                post(tx, uid, ctx.nowMillis, kinds::referralBonus, referredBonus, 1000, "code:" + code)
                    .balanceAfter;
            w.referrerUid = *owner;
            // The share counts what the player earns from now on: what it earned before it had a
            // referrer is not the referrer's.
            w.earnedForRef = rules::referrals::bonusBase(static_cast<std::int32_t>(referrerBonus));
            tx.putWallet(w);
            tx.records().noteReferral(uid, ctx.nowMillis, 0);
            return withWallet(json{{"bonus", referredBonus}}, w, ctx.nowMillis);
        });
    });
}

json Economy::handOverReferral(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    const std::string& uid = ctx.caller.uid;
    const std::string shareId =
        timeOrdered(ctx.nowMillis, util::sha256Hex(util::randomBytes(16)).substr(0, 20));
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "handOverReferral", ctx.nowMillis, [&] {
            auto w = tx.wallet(uid);
            if (w.referrerUid.empty() || !rules::referrals::qualifies(w.balance, w.adsWatched))
                return withWallet(json{{"handedOver", false}, {"share", 0}}, w, ctx.nowMillis);
            const std::int32_t share = rules::referrals::share(w.earnedForRef);
            // Every sign-in asks: a share of nothing books nothing and keeps what was earned since,
            // so that it counts towards the next one.
            if (share == 0)
                return withWallet(json{{"handedOver", false}, {"share", 0}}, w, ctx.nowMillis);
            storage::GrantRow grant;
            grant.id = shareId;
            grant.uid = w.referrerUid;
            grant.kind = referralShare;
            grant.createdMillis = ctx.nowMillis;
            grant.readyMillis = ctx.nowMillis;
            grant.value = share;
            grant.reference = uid;
            tx.insertGrant(grant);
            // The referred player's coins do not move: the entry records what was handed over.
            post(tx, uid, ctx.nowMillis, kinds::referralSharePaid, 0, 1000,
                 "share:" + shareId + ":" + std::to_string(share));
            w.earnedForRef = 0;
            tx.putWallet(w);
            tx.records().noteReferral(uid, 0, share);
            return withWallet(json{{"handedOver", true}, {"share", share}}, w, ctx.nowMillis);
        });
    });
}

json Economy::collectReferrals(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    const std::string& uid = ctx.caller.uid;
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "collectReferrals", ctx.nowMillis, [&] {
            auto w = tx.wallet(uid);
            std::int64_t collected = 0;
            json entries = json::array();
            for (const auto& share : tx.openGrants(uid, referralShare)) {
                if (!tx.useGrant(share.id, ctx.nowMillis))
                    continue;
                if (share.value > 0) {
                    const auto entry = post(tx, uid, ctx.nowMillis, kinds::referralShareReceived, share.value,
                                            1000, "share:" + share.id);
                    w.balance = entry.balanceAfter;
                    collected += share.value;
                    entries.push_back(entry.id);
                }
            }
            w.earnedFromRef += collected;
            tx.putWallet(w);
            // The entries' ids: the collecting app tells these shares itself, and skips them when the
            // books' news names them again.
            return withWallet(json{{"collected", collected}, {"entries", std::move(entries)}}, w,
                              ctx.nowMillis);
        });
    });
}

}  // namespace backend::economy
