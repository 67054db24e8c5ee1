/*
 * Checks the numbers behind the wheel: how a reward is drawn, which band it falls into, which stop
 * angle belongs to that band, and how coins are added without overflow. The wheel tests replace
 * the platform's random source with a scripted one, so single draws can be fixed in advance while
 * the rest come from a seeded generator. RewardCalculator multiplies a drawn base amount by the
 * wallet's multiplier, and AngleCalculator scales its band limits by the same multiplier, so the
 * two must be given matching values. The remaining tests cover the player's start values and the
 * saturating coin arithmetic.
 */
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/models/Coins.h"
#include "app/models/PlayerState.h"
#include "app/services/AngleCalculator.h"
#include "app/services/RewardCalculator.h"
#include "platform/Platform.h"
#include "support/ScriptedRandom.h"

namespace app::services {
// Reads the band classification, which the wheel only reaches through the start angle.
class AngleCalculatorProbe {
  public:
    // The answer depends on the calculator's state as well as the amount: it uses the multiplier
    // of the latest CalculateStartAngle call, or 1 if there was none.
    static app::enums::RewardEnum::RewardType Band(const AngleCalculator& c, int32_t amount) {
        return c.getRewardType(amount);
    }
};
}  // namespace app::services

namespace {

using app::services::AngleCalculator;
using app::services::AngleCalculatorProbe;
using app::services::RewardCalculator;
using RewardType = app::enums::RewardEnum::RewardType;

class WheelRewardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the random source is filled in, as the calculators need nothing else here. The
        // installed platform points at the fixture's own member, so draws belong inside the test's
        // lifetime.
        platform::Platform p;
        p.random = &random;
        platform::Install(p);
    }
    // The fixed seed makes unscripted draws repeat from run to run, which keeps the statistical
    // test stable.
    testsupport::ScriptedRandom random{20260301};
    app::models::PlayerState player;
};

TEST_F(WheelRewardTest, BandThresholdsFollowTheMultiplierPassedLast) {
    struct Case {
        float multiplier;
        int32_t amount;
        RewardType band;
    };
    // At multiplier 1 the bands begin at 35, 60 and 85, and the limits grow with the multiplier.
    // At 1.1 the first limit is 38.5, so 38 is still small and 39 is medium; at 2 it is 70. The
    // rows sit on either side of such limits.
    const Case cases[] = {
        {1.0f, 34, RewardType::SmallReward},  {1.0f, 35, RewardType::MediumReward},
        {1.0f, 59, RewardType::MediumReward}, {1.0f, 60, RewardType::LargeReward},
        {1.0f, 84, RewardType::LargeReward},  {1.0f, 85, RewardType::HugeReward},
        {1.0f, 100, RewardType::HugeReward},  {1.1f, 38, RewardType::SmallReward},
        {1.1f, 39, RewardType::MediumReward}, {1.5f, 89, RewardType::MediumReward},
        {1.5f, 90, RewardType::LargeReward},  {2.0f, 69, RewardType::SmallReward},
        {2.0f, 70, RewardType::MediumReward}, {2.0f, 170, RewardType::HugeReward},
    };
    for (const auto& c : cases) {
        AngleCalculator calc;
        random.PushInt(1);
        // The scripted value is the lower end of the window for the expected band, with k fixed at
        // 1. If the calculator chose another band, the value would not be the one drawn, which the
        // pending count below checks.
        random.PushFloat(AngleCalculator::WindowFor(c.band, 1).from);
        (void)calc.CalculateStartAngle(c.amount, c.multiplier);
        EXPECT_EQ(AngleCalculatorProbe::Band(calc, c.amount), c.band)
            << "multiplier " << c.multiplier << " amount " << c.amount;
        EXPECT_EQ(random.PendingScripted(), 0u) << "the scripted window end must have been drawn";
    }
}

TEST_F(WheelRewardTest, ClassificationUsesMultiplierOneBeforeTheFirstCall) {
    AngleCalculator calc;
    // 69 lies between 60 and 85, so it is large at multiplier 1. After the call with multiplier 2
    // the first limit is 70, and the same 69 becomes small.
    EXPECT_EQ(AngleCalculatorProbe::Band(calc, 69), RewardType::LargeReward);
    random.PushInt(2);
    (void)calc.CalculateStartAngle(10, 2.0f);
    EXPECT_EQ(AngleCalculatorProbe::Band(calc, 69), RewardType::SmallReward);
}

TEST_F(WheelRewardTest, EveryWindowIsDrawnFromWithBothEndsReachable) {
    struct Row {
        RewardType band;
        int32_t amount;  // an amount of that band at multiplier 1
        std::array<std::array<float, 2>, 3> windows;
    };
    // Each band has three windows, chosen by k from 1 to 3. The medium band's first window, 296 to
    // 323, is the only one wider than 25 degrees.
    const Row rows[] = {
        {RewardType::SmallReward, 10, {{{-5, 20}, {115, 140}, {235, 260}}}},
        {RewardType::MediumReward, 40, {{{296, 323}, {55, 80}, {175, 200}}}},
        {RewardType::LargeReward, 70, {{{325, 350}, {85, 110}, {205, 230}}}},
        {RewardType::HugeReward, 90, {{{265, 290}, {25, 50}, {145, 170}}}},
    };
    for (const auto& row : rows) {
        for (int k = 1; k <= 3; ++k) {
            for (float end : row.windows[k - 1]) {
                // A fresh calculator for each end keeps the 24 combinations independent. The ends
                // are whole numbers, exact in float and double, so plain equality is fine.
                AngleCalculator calc;
                random.PushInt(k);
                random.PushFloat(end);
                EXPECT_EQ(calc.CalculateStartAngle(row.amount, 1.0f), static_cast<double>(end));
            }
        }
    }
}

TEST_F(WheelRewardTest, RewardIsTheTruncatedFloatProduct) {
    struct Case {
        float multiplier;
        int32_t r;
        int32_t base;
        int32_t reward;
    };
    // Fractions are cut off, not rounded: 1.1 x 35 = 38.5 gives 38, 1.1 x 99 = 108.9 gives 108,
    // and 1.5 x 1 gives 1.
    const Case cases[] = {
        {1.0f, 1, 17, 17},      {1.1f, 500, 35, 38},  {1.5f, 1, 1, 1},     {2.0f, 1, 1, 2},
        {2.0f, 1000, 100, 200}, {1.1f, 960, 99, 108}, {1.5f, 800, 53, 79},
    };
    for (const auto& c : cases) {
        player.wallet.multiplier = c.multiplier;
        // The order matters: r is the first integer drawn and the base amount the second. Only the
        // base enters the product.
        random.PushInt(c.r);
        random.PushInt(c.base);
        EXPECT_EQ(RewardCalculator(player.wallet).CalculateReward(), c.reward)
            << c.multiplier << " x " << c.base;
    }
}

TEST_F(WheelRewardTest, ManyDrawsFallIntoTheBandsAtTheirShares) {
    // Exact shares from the draw tables: 55.9 %, 28.15 %, 12.83 %, 3.12 %. With 100 000 seeded draws the
    // standard error is below 0.16 points, so a one-point tolerance cannot flake yet catches a wrong range.
    const double expected[4] = {0.559, 0.2815, 0.1283, 0.0312};
    // Both passes expect the same shares because rewards and band limits double together. Whole
    // multipliers also lose nothing to truncation, so the mean is exactly proportional.
    for (float multiplier : {1.0f, 2.0f}) {
        player.wallet.multiplier = multiplier;
        RewardCalculator rewards(player.wallet);
        AngleCalculator angles;
        int counts[4] = {};
        const int n = 100000;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            const int32_t reward = rewards.CalculateReward();
            sum += reward;
            // The classification two lines down needs this first angle call, since it is what
            // hands the multiplier to the calculator.
            random.PushInt(1);  // k does not matter here
            (void)angles.CalculateStartAngle(reward, multiplier);
            ++counts[static_cast<int>(AngleCalculatorProbe::Band(angles, reward))];
            const double angle = angles.CalculateStartAngle(reward, multiplier);
            // -5 and 350 are the lowest and highest ends of all the windows, reached by the small
            // and the large band.
            ASSERT_GE(angle, -5.0);
            ASSERT_LE(angle, 350.0);
        }
        for (int b = 0; b < 4; ++b) {
            EXPECT_NEAR(counts[b] / static_cast<double>(n), expected[b], 0.01)
                << "band " << b << " x" << multiplier;
        }
        EXPECT_NEAR(sum / n, 32.5 * multiplier, 0.5 * multiplier);
    }
}

TEST(PlayerStateStart, StartValues) {
    const app::models::PlayerState player;
    EXPECT_TRUE(player.account.userId.empty()) << "no one is signed in, and no test data";
    EXPECT_EQ(player.referralCode, "") << "no made-up code before the server names one";
    EXPECT_EQ(player.wallet.balance, 0);
    EXPECT_EQ(player.wallet.multiplier, 1.0f);
    EXPECT_EQ(player.economy.referredBonusCoins, 500);
    EXPECT_EQ(player.economy.referrerBonusCoins, 300);
    EXPECT_EQ(player.economy.minimumWithdraw, 10000.0f);
    EXPECT_EQ(player.economy.cashoutWaitDays, 3.0f);
    EXPECT_EQ(player.economy.powerupMinutes, 60.0f);
    // The earliest possible time stands for "already over", so a new player has no cashout wait
    // pending and no powerup running.
    EXPECT_EQ(player.cashoutAvailable, base::DateTime::MinValue());
    EXPECT_EQ(player.wallet.powerupEnds, base::DateTime::MinValue());
    EXPECT_EQ(player.wallet.powerup, app::models::PowerupType::None);
    EXPECT_EQ(player.account.provider, app::models::SignedInType::None);
    EXPECT_EQ(player.ratingReminder, app::models::RatingType::None);
    EXPECT_FALSE(player.flagged);
    EXPECT_FALSE(player.account.silentSignIn);
    EXPECT_TRUE(player.account.email.empty());
    EXPECT_TRUE(player.account.displayName.empty());
    EXPECT_TRUE(player.referrerCode.empty());
}

TEST(Coins, CreditsSaturateAndNeverMakeACountNegative) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t balance;
        int64_t amount;
        int32_t credited;  // Credit
        int32_t added;     // AddCoins
    };
    // Credit and AddCoins agree except when the amount is negative and the result would fall below
    // zero. From 3, taking 5 gives 0 with Credit but -2 with AddCoins; from -7, Credit leaves the
    // count alone. The last row shows AddCoins stopping at the smallest int32.
    const Case cases[] = {
        {100, 25, 125, 125},
        {kMax - 10, 100, kMax, kMax},  // would wrap to a negative balance
        {100, int64_t{1} << 40, kMax, kMax},
        {50, -5, 45, 45},   // a negative survey reward takes coins away
        {3, -5, 0, -2},     // but a credit stops at nothing
        {-7, -5, -7, -12},  // and takes nothing from a count already below
        {-7, 10, 3, 3},
        {std::numeric_limits<int32_t>::min() + 1, -5, std::numeric_limits<int32_t>::min() + 1,
         std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.balance << " + " << c.amount);
        int32_t balance = c.balance;
        // Credit both returns the new balance and stores it in its argument, so the balance is
        // reset before AddCoins gets the same input.
        EXPECT_EQ(app::models::Credit(balance, c.amount), c.credited);
        EXPECT_EQ(balance, c.credited);
        balance = c.balance;
        EXPECT_EQ(app::models::AddCoins(balance, c.amount), c.added);
    }
    // Converting an out-of-range or NaN double straight to an integer is undefined in C++, so
    // WholeCoins has to handle those values first: it clamps to the int32 limits and turns NaN
    // into 0.
    EXPECT_EQ(app::models::WholeCoins(1e30), kMax);
    EXPECT_EQ(app::models::WholeCoins(-1e30), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(app::models::WholeCoins(std::nan("")), 0);
    EXPECT_EQ(app::models::WholeCoins(38.5), 38);
}

}  // namespace
