// Remote economy settings: the fetch a sign-in starts and what each kind of completion writes.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/ReferralsFixture.h"
#include "app/models/Constants.h"

using app::shell::RemoteConfigScript;

namespace {

using platform::ConfigOrigin;
using platform::ConfigRequestStatus;
using platform::ConfigResponse;

class RemoteConfigTest : public BackendScreenTest {
  protected:
    // A snapshot of all eight settings, so one comparison catches a value that was missed or
    // wrongly changed. The generated operator compares the floats exactly, which works because the
    // expected numbers are whole.
    struct Values {
        float minimum;
        int32_t m11, m15, m20;
        float duration, wait;
        int32_t referred, referrer;
        bool operator==(const Values&) const = default;
    };
    // The values fill the struct by position, so their order here has to follow the order of its
    // fields, as do the literal sets in the tests.
    Values Current() const {
        return {player.economy.minimumWithdraw,
                player.economy.powerupPrices.multiplier11,
                player.economy.powerupPrices.multiplier15,
                player.economy.powerupPrices.multiplier20,
                player.economy.powerupMinutes,
                player.economy.cashoutWaitDays,
                player.economy.referredBonusCoins,
                player.economy.referrerBonusCoins};
    }
    // Ends the pending fetch with the given outcome and runs the app until the handler has dealt
    // with it, so callers can check at once. A failed ASSERT here leaves only this helper, not the
    // test that called it.
    void Answer(ConfigRequestStatus status, ConfigOrigin origin) {
        auto delivered = remoteConfig.Complete({status, origin});
        ASSERT_TRUE(Finish(delivered));
    }

    const Values builtIn{10000, 200, 1000, 2000, 60, 3, 500, 300};
    // Each number differs from its built-in counterpart, so a key that is not applied shows up in
    // the comparison.
    const std::map<std::string, int32_t> remoteSet{
        {"MINIMUM_WITHDRAW", 5000},    {"MULTIPLIER_11_COST", 150},      {"MULTIPLIER_15_COST", 900},
        {"MULTIPLIER_20_COST", 1800},  {"POWERUP_DURATION_MINUTES", 45}, {"CASHOUT_WAIT_DURATION_DAYS", 7},
        {"REFERRED_BONUS_COINS", 250}, {"REFERRER_BONUS_COINS", 150}};
};

TEST_F(RemoteConfigTest, EachSignInFetchesForItsUserInTheConfiguredEnvironment) {
    const std::string configured = context.settings.environmentId;
    context.settings.environmentId = "8d3f0a52-1c4b-4f6e-9a7d-2b5c8e1f0a93";
    RemoteConfigScript::InitializeServices(context, "uid-ann");
    EXPECT_EQ(remoteConfig.FetchedForUser(), "uid-ann");
    EXPECT_EQ(remoteConfig.EnvironmentId(), "8d3f0a52-1c4b-4f6e-9a7d-2b5c8e1f0a93");
    // A second sign-in without any answer to the first: it must start a fetch of its own for the
    // new user.
    RemoteConfigScript::InitializeServices(context, "uid-bob");
    EXPECT_EQ(remoteConfig.Fetches(), 2);
    EXPECT_EQ(remoteConfig.FetchedForUser(), "uid-bob");
    EXPECT_EQ(remoteConfig.Subscribers(), 1u) << "one handler, so each fetch is applied once";
    context.settings.environmentId = configured;
}

TEST_F(RemoteConfigTest, RemoteValuesApplyAndEveryOtherOutcomeKeepsOrRestoresTheBuiltIns) {
    RemoteConfigScript::InitializeServices(context, "uid-ann");
    remoteConfig.SetValues(remoteSet);
    Answer(ConfigRequestStatus::Success, ConfigOrigin::Remote);
    const Values fromRemote{5000, 150, 900, 1800, 45, 7, 250, 150};
    EXPECT_EQ(Current(), fromRemote);
    EXPECT_EQ(log.Count('I', "New settings loaded this session; update values accordingly."), 1u);

    // Cached and default origins only log.
    Answer(ConfigRequestStatus::Success, ConfigOrigin::Cached);
    Answer(ConfigRequestStatus::Success, ConfigOrigin::Default);
    EXPECT_EQ(Current(), fromRemote);
    EXPECT_EQ(log.Count('I', "using cached values from a previous session."), 1u);
    EXPECT_EQ(log.Count('I', "No settings loaded this session; using default values."), 1u);

    // Anything but success writes the built-in values, over what an earlier fetch brought.
    for (auto status :
         {ConfigRequestStatus::Failed, ConfigRequestStatus::None, ConfigRequestStatus::Pending}) {
        // Each round first brings the remote values back. Without this, the second and third
        // status would find the built-ins already there and prove nothing.
        remoteConfig.SetValues(remoteSet);
        Answer(ConfigRequestStatus::Success, ConfigOrigin::Remote);
        // The origin still says Remote, so the status has to decide before the origin is looked
        // at.
        Answer(status, ConfigOrigin::Remote);
        EXPECT_EQ(Current(), builtIn) << static_cast<int>(status);
    }

    // A key the remote set lacks reads as 0.
    auto partial = remoteSet;
    // The built-in minimum of 10000 is in place from the loop above. The next success writes 0
    // over it, so a missing key neither keeps the current value nor falls back to the built-in
    // one.
    partial.erase("MINIMUM_WITHDRAW");
    remoteConfig.SetValues(partial);
    Answer(ConfigRequestStatus::Success, ConfigOrigin::Remote);
    EXPECT_EQ(player.economy.minimumWithdraw, 0.0f);
    EXPECT_EQ(player.economy.powerupPrices.multiplier11, 150);
}

TEST_F(RemoteConfigTest, AFetchThatEndsAfterItsContextWentWritesNowhere) {
    // A sign-in of an earlier run of the app (its context gone) left a fetch with the service.
    {
        // Destroyed at the end of this block while its fetch is still open, so the handler must
        // notice that its context is gone when the answer arrives.
        app::AppContext earlier;
        RemoteConfigScript::InitializeServices(earlier, "uid-ann");
    }
    remoteConfig.SetValues(remoteSet);
    Answer(ConfigRequestStatus::Success, ConfigOrigin::Remote);
    EXPECT_EQ(Current(), builtIn) << "this run's state is not the one that fetch was for";

    // This run's own fetch is this run's.
    RemoteConfigScript::InitializeServices(context, "uid-ann");
    // The same remote values now reach this context, which shows that the first answer was ignored
    // because of its context and not because of its content.
    Answer(ConfigRequestStatus::Success, ConfigOrigin::Remote);
    EXPECT_EQ(Current().minimum, 5000.0f);
}

}  // namespace
