// The survey wall's server half. It makes each player a few offers at a time from the server's own
// list (class, reward, stated length); a survey is served only for an offer made to its player, one
// open at a time, and its completion counts no sooner than the offer's minimum time (a share of its
// stated length). It pays the offer's reward once, without a multiplier, and uses the offer up.
#include <algorithm>
#include <array>
#include <cstdint>

#include "rules/Surveys.h"
#include "backend/economy/Arguments.h"
#include "backend/economy/Ceiling.h"
#include "backend/economy/Economy.h"
#include "backend/util/Crypto.h"

namespace backend::economy {

namespace {

// Offers open at once for one player, as the wall shows them.
constexpr std::size_t wallSize = 3;

std::string newId(std::int64_t nowMillis) {
    return timeOrdered(nowMillis, util::sha256Hex(util::randomBytes(16)).substr(0, 20));
}

json offerJson(const storage::GrantRow& offer) {
    const auto* listed = rules::surveys::offerOf(offer.reference);
    return {{"offerId", offer.id},
            {"survey", offer.reference},
            {"reward", offer.value},
            {"lengthSeconds", listed ? listed->lengthSeconds : 0}};
}

}  // namespace

json Economy::surveyOffers(const functions::CallContext& ctx, const json&) {
    const std::string& uid = ctx.caller.uid;
    const std::int64_t lifetime = _config.economy.surveyOfferLifetime.count();
    return _storage.write([&](storage::Transaction& tx) {
        std::vector<storage::GrantRow> open;
        for (auto& offer : tx.openGrants(uid, surveyOffered)) {
            if (ctx.nowMillis < offer.createdMillis + lifetime)
                open.push_back(std::move(offer));
            else
                tx.useGrant(offer.id, ctx.nowMillis);  // withdrawn unanswered
        }
        if (open.empty()) {
            // A new wall once the last one is used up or withdrawn: distinct kinds, drawn at random.
            constexpr std::size_t listed = std::size(rules::surveys::offers);
            std::array<std::size_t, listed> order{};
            for (std::size_t i = 0; i < listed; ++i)
                order[i] = i;
            const std::string random = util::randomBytes(listed);
            for (std::size_t i = listed - 1; i > 0; --i)
                std::swap(order[i], order[static_cast<unsigned char>(random[i]) % (i + 1)]);
            for (std::size_t i = 0; i < std::min(wallSize, listed); ++i) {
                const auto& listedOffer = rules::surveys::offers[order[i]];
                storage::GrantRow offer;
                offer.id = newId(ctx.nowMillis);
                offer.uid = uid;
                offer.kind = surveyOffered;
                offer.createdMillis = ctx.nowMillis;
                offer.readyMillis = ctx.nowMillis;
                offer.value = listedOffer.reward;
                offer.reference = std::string(listedOffer.surveyClass);
                tx.insertGrant(offer);
                open.push_back(std::move(offer));
            }
        }
        // In the order of their ids (time first), the order they are stored in.
        std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        json offers = json::array();
        for (const auto& offer : open)
            offers.push_back(offerJson(offer));
        return json{{"offers", std::move(offers)}};
    });
}

json Economy::serveSurvey(const functions::CallContext& ctx, const json& data) {
    const std::string offerId = textArg(data, "surveyServe", "offer", 64);
    const std::string& uid = ctx.caller.uid;
    return _storage.write([&](storage::Transaction& tx) {
        auto offer = tx.grant(offerId);
        if (!offer || offer->kind != surveyOffered || offer->uid != uid)
            denied("surveyServe: that survey was not offered to you");
        if (offer->usedMillis != 0 ||
            ctx.nowMillis >= offer->createdMillis + _config.economy.surveyOfferLifetime.count())
            denied("surveyServe: that offer is no longer open");
        const auto* listed = rules::surveys::offerOf(offer->reference);
        if (!listed)
            denied("surveyServe: that survey is no longer offered");
        // Beginning again (the player closed the panel half-way) serves it afresh: its time starts over.
        endEarlierWork(tx, uid, ctx.nowMillis, surveyServed);
        storage::GrantRow served;
        served.id = newId(ctx.nowMillis);
        served.uid = uid;
        served.kind = surveyServed;
        served.createdMillis = ctx.nowMillis;
        served.readyMillis = ctx.nowMillis + surveyMinimumMillis(_config.economy, listed->lengthSeconds);
        served.value = offer->value;
        served.reference = offer->id;
        tx.insertGrant(served);
        return json{{"surveyId", served.id}, {"survey", offer->reference}, {"reward", served.value}};
    });
}

json Economy::completeSurvey(const functions::CallContext& ctx, const json& data) {
    const std::string op = operationId(data);
    const std::string surveyId = textArg(data, "surveyComplete", "surveyId", 64);
    const std::string& uid = ctx.caller.uid;
    return _storage.write([&](storage::Transaction& tx) {
        return once(tx, uid, op, "surveyComplete", ctx.nowMillis, [&] {
            auto served = tx.grant(surveyId);
            if (!served || served->kind != surveyServed || served->uid != uid)
                denied("surveyComplete: that survey was not served to you");
            if (ctx.nowMillis < served->readyMillis)
                denied("surveyComplete: the survey was finished sooner than it can be answered");
            if (ctx.nowMillis > served->createdMillis + _config.economy.servedLifetime.count())
                denied("surveyComplete: the survey was served too long ago");
            if (!tx.useGrant(surveyId, ctx.nowMillis))
                denied("surveyComplete: that survey was completed before, or a later ad or survey ended it");
            // The offer is used up. One swept away meanwhile (older than the sweep keeps offers) is
            // no second chance: a survey is served only from an offer that is there.
            if (tx.grant(served->reference) && !tx.useGrant(served->reference, ctx.nowMillis))
                denied("surveyComplete: that offer was completed before");
            auto w = tx.wallet(uid);
            w.balance =
                post(tx, uid, ctx.nowMillis, kinds::surveyReward, served->value, 1000, "survey:" + surveyId)
                    .balanceAfter;
            w.coinsFromPoll += served->value;
            if (!w.referrerUid.empty())
                w.earnedForRef += served->value;
            tx.putWallet(w);
            return withWallet(json{{"reward", served->value}}, w, ctx.nowMillis);
        });
    });
}

}  // namespace backend::economy
