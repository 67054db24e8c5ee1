// The survey wall's server half: a survey served to a player and completed no sooner than its
// minimum time pays the reward the server's own list names, once, without a multiplier.
#include "rules/Surveys.h"
#include "backend/economy/Arguments.h"
#include "backend/economy/Economy.h"
#include "backend/util/Crypto.h"

namespace backend::economy {

json Economy::serveSurvey(const functions::CallContext& ctx, const json& data) {
    const std::string surveyClass = textArg(data, "surveyServe", "survey", 64);
    const auto reward = rules::surveys::rewardOf(surveyClass);
    if (!reward)
        invalid("surveyServe: no such survey");
    storage::GrantRow served;
    served.id = timeOrdered(ctx.nowMillis, util::sha256Hex(util::randomBytes(16)).substr(0, 20));
    served.uid = ctx.caller.uid;
    served.kind = surveyServed;
    served.createdMillis = ctx.nowMillis;
    served.readyMillis = ctx.nowMillis + _config.economy.surveyMinimum.count();
    served.value = *reward;
    served.reference = surveyClass;
    _storage.write([&](storage::Transaction& tx) {
        endEarlierWork(tx, served.uid, ctx.nowMillis, surveyServed);
        tx.insertGrant(served);
    });
    return {{"surveyId", served.id}, {"reward", *reward}};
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
                denied("surveyComplete: that survey was completed before");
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
