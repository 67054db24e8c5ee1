// Remote values per environment and the operators' commands.
#include <gtest/gtest.h>

#include "TestService.h"
#include "backend/admin/Admin.h"
#include "backend/remoteconfig/RemoteConfig.h"

namespace backend::test {
namespace {

using Values = std::map<std::string, std::int64_t>;

// Compared as a whole map, so a key that is added, missing or given another number fails the test;
// a change to the server's defaults has to be repeated here.
const Values builtIns = {{"MINIMUM_WITHDRAW", 10000},      {"MULTIPLIER_11_COST", 200},
                         {"MULTIPLIER_15_COST", 1000},     {"MULTIPLIER_20_COST", 2000},
                         {"POWERUP_DURATION_MINUTES", 60}, {"CASHOUT_WAIT_DURATION_DAYS", 3},
                         {"REFERRED_BONUS_COINS", 500},    {"REFERRER_BONUS_COINS", 300}};

class RemoteConfigAdminTest : public ServiceTest {
  protected:
    // A "Withdraw" record the player writes itself, as on claimed figures, for the operator to read.
    void configure(ServiceConfig& config) override { config.cashout.onLedger = false; }
};

TEST_F(RemoteConfigAdminTest, EnvironmentsStartFromTheBuiltInValues) {
    // The economy's environment at the server's defaults: the one an app build reads without its own.
    const std::string env = remoteconfig::kAppDefaultEnvironment;
    EXPECT_EQ(service->fetchRemoteConfig(env, "uid-1"), builtIns);
    // Zero is a value like any other: it has to come back as 0, not as the built-in 10000.
    service->admin().setRemoteValue(env, "MINIMUM_WITHDRAW", 0);
    // Only this one key differs from the built-in values, so the comparisons below also show that
    // setting one key leaves the other seven as they were.
    Values changed = builtIns;
    changed["MINIMUM_WITHDRAW"] = 0;
    // A different uid from the first fetch: the new value is not tied to the user who asks.
    EXPECT_EQ(service->fetchRemoteConfig(env, "uid-2"), changed);
    EXPECT_EQ(service->admin().remoteValues(env), changed);
    // Another environment answers the economy keys as the server applies them.
    EXPECT_EQ(service->fetchRemoteConfig("other-env", "uid-1"), changed);

    open();  // values are stored, not remembered
    EXPECT_EQ(service->fetchRemoteConfig(env, "uid-2"), changed);

    // An environment name may be neither empty nor contain a slash; the last case uses a good
    // environment, so there it is the lower-case key that is refused.
    EXPECT_EQ(errorOf([&] { service->fetchRemoteConfig("", "u"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { service->fetchRemoteConfig("a/b", "u"); }), ErrorKind::InvalidArgument);
    EXPECT_EQ(errorOf([&] { service->admin().setRemoteValue(env, "lower", 1); }), ErrorKind::InvalidArgument);
}

TEST_F(RemoteConfigAdminTest, SaltIsMadeOnceAndOperatorsMayReplaceIt) {
    Session player = verifiedPlayer("salt@play.example");
    auto first = service->read(player.token, "HashValue");
    // Stops the test here if the value is absent or not a string, since the next line dereferences
    // it.
    ASSERT_TRUE(first && first->is_string());
    EXPECT_EQ(first->get<std::string>().size(), 32u);
    open();
    // The token from before the reopening is used again, so this needs the session to outlast it
    // as well as the salt.
    EXPECT_EQ(service->read(player.token, "HashValue"), first);

    service->admin().setSalt("operators-salt");
    EXPECT_EQ(service->read(player.token, "HashValue"), nlohmann::json("operators-salt"));
    EXPECT_EQ(service->admin().read("HashValue"), nlohmann::json("operators-salt"));
}

TEST_F(RemoteConfigAdminTest, MarkVerifiedAndReadAnyPath) {
    Session player = newPlayer("Mark@Play.example");
    // Spelled in another case than at sign-up, so the account must be found whatever the case of
    // the address.
    service->admin().markEmailVerified("mark@play.EXAMPLE");
    // The same token as before the marking: the player need not sign in again to be seen as
    // verified.
    EXPECT_TRUE(service->currentUser(player.token).emailVerified);
    EXPECT_EQ(errorOf([&] { service->admin().markEmailVerified("ghost@play.example"); }),
              ErrorKind::NotFound);

    std::string key = service->newKey(player.token, "Withdraw");
    nlohmann::json record = {{"Coins", 1},
                             {"CoinsFromRef", 0},
                             {"AdsWatched", 3},
                             {"CashoutDate", "d"},
                             {"DisplayName", nullptr},
                             {"WithdrawEmail", "w@x.example"},
                             {"UserEmail", "mark@play.example"},
                             {"CoinsFromPoll", 0},
                             {"AmountEur", "1"},
                             {"AmountBtc", "0.1"}};
    service->setRawJson(player.token, "Withdraw/" + key, record.dump());
    auto stored = service->admin().read("Withdraw/" + key);
    ASSERT_TRUE(stored);
    // To nlohmann::json a null member and a missing one are unequal, so it is taken out before
    // comparing: ten members are sent and nine come back, zeros included.
    record.erase("DisplayName");  // null members are absent
    EXPECT_EQ(*stored, record);
}

}  // namespace
}  // namespace backend::test
