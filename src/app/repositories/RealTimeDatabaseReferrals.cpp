// Referral coins: the hand-over of a referred player's share and the referrer's collection.
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/models/Coins.h"
#include "app/models/PlayerInfo.h"
#include "app/repositories/RealTimeDatabase.h"
#include "app/repositories/RealTimeDatabaseDetail.h"
#include "app/services/SaveService.h"
#include "base/Text.h"
#include "rules/Referrals.h"

namespace Assets::Repositories {

using Assets::Models::PlayerInfo;
using Assets::Services::SaveService;

namespace {

std::mutex collectionMutex;
base::Task<void> lastCollection;  // under collectionMutex

int32_t clampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// One collection. It waits for the one before it, so two collections never read the same
// contributions: a deletion of a child that is already gone still succeeds, and would count twice.
base::Task<void> collect(base::Task<void> previous, std::string code) {
    co_await detail::ResumeOnWorker{};
    if (previous.Valid())
        co_await previous.Settled();
    if (!RealTimeDatabase::IsCodeForm(code))
        co_return;

    auto& database = detail::database();
    auto read = co_await database.ReadOnce("Codes/" + code).Settled();
    if (!read.IsCompleted()) {
        detail::logError(fmt::format("Referral collection: reading Codes/{0} failed: {1}", code,
                                     read.IsCanceled() ? std::string("canceled") : read.Error()));
        co_return;
    }
    const platform::Snapshot& node = read.Result();
    if (!node.Exists() || node.ChildrenCount() < 2)
        co_return;

    struct Contribution {
        int32_t coins;
        base::Task<void> deletion;
    };
    std::vector<Contribution> contributions;
    for (const auto& child : node.Children) {
        if (child.Key == "Email" || child.Key == "LastLogin")
            continue;
        int32_t coins = 0;
        if (!base::parseInt32(child.ValueText(), coins))
            coins = 0;  // not a whole number: deleted without credit
        contributions.push_back({coins, database.Set("Codes/" + code + "/" + child.Key, std::monostate{})});
    }

    // Only a contribution whose deletion went through is credited: one still in place is collected by
    // a later sign-in, so no coin is counted twice.
    int64_t sum = 0;
    for (auto& c : contributions) {
        auto deleted = co_await c.deletion.Settled();
        if (deleted.IsCompleted()) {
            sum += c.coins;
        } else {
            detail::logError(
                fmt::format("Referral collection: a contribution under Codes/{0} was not deleted: {1}", code,
                            deleted.Error()));
        }
    }
    if (sum <= 0)
        co_return;

    const int32_t credit = clampToInt32(sum);
    Assets::Models::Credit(PlayerInfo::Balance, credit);
    Assets::Models::Credit(PlayerInfo::EarnedFromRef, credit);
    (void)SaveService::SaveUserData();
    // The announcement shows everything collected since the last one; the flag goes up last.
    RealTimeDatabase::earnedFromRef += credit;
    RealTimeDatabase::earnedFromRefPopupAvailable.set(true, std::memory_order_release);
}

}  // namespace

base::Task<bool> RealTimeDatabase::AddCoinsToReferrerInDatabase() {
    const std::string referrer = PlayerInfo::ReferrerRefCode.get();
    if (referrer.empty() || !rules::referrals::qualifies(PlayerInfo::Balance, PlayerInfo::AdsWatched))
        co_return false;
    if (!IsCodeForm(referrer)) {
        // The record is read from the phone; a referrer that is no code must not shape a database path.
        detail::logError("Referral hand-over skipped: the stored referrer code is not a code");
        co_return false;
    }

    const std::string key = GenerateRefCode(_refCcodeLength);
    const int32_t earned = PlayerInfo::EarnedForRef;
    const int64_t amount = rules::referrals::roundHalfEven(referrerPercentage * static_cast<double>(earned));
    co_await detail::database().Set("Codes/" + referrer + "/" + key, amount);

    // Take off what was handed over, so coins earned meanwhile wait for the next hand-over.
    PlayerInfo::EarnedForRef -= earned;
    (void)SaveService::SaveUserData();
    co_return true;
}

void RealTimeDatabase::GetRefBonus() {
    const std::string code = PlayerInfo::UserRefCode.get();
    std::lock_guard lock(collectionMutex);
    lastCollection = collect(lastCollection, code);
}

base::Task<void> RealTimeDatabase::LastRefBonusCollection() {
    std::lock_guard lock(collectionMutex);
    return lastCollection;
}

void RealTimeDatabase::ResetForTests() {
    earnedFromRef = 0;
    earnedFromRefPopupAvailable = false;
    std::lock_guard lock(collectionMutex);
    lastCollection = {};
}

}  // namespace Assets::Repositories
