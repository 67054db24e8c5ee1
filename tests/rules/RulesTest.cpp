/*
 * Checks the pure arithmetic of the wheel, high-low, powerup and referral rules, mostly at the
 * values where a result changes. Most tests walk a small table of inputs and expected results, and
 * print the input on a mismatch so the failing row can be told apart. Only the wheel draw needs
 * randomness, so a scripted source takes its place and also records the range it was asked for.
 * The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <numeric>

#include "rules/HighLow.h"
#include "rules/Powerups.h"
#include "rules/Referrals.h"
#include "rules/Wheel.h"

namespace {

// Answers the scripted numbers in order and fails on one outside the asked range.
class Scripted : public rules::Uniform {
  public:
    explicit Scripted(std::deque<std::int32_t> values) : _values(std::move(values)) {}
    // A value outside the range is reported but still returned, so the caller runs on and its own
    // expectations show the effect.
    std::int32_t between(std::int32_t lo, std::int32_t hi) override {
        EXPECT_FALSE(_values.empty());
        const std::int32_t v = _values.front();
        _values.pop_front();
        EXPECT_GE(v, lo);
        EXPECT_LE(v, hi);
        lastRange = {lo, hi};
        return v;
    }
    // Overwritten by each draw, so after a two-step draw it holds the range of the second step.
    std::pair<std::int32_t, std::int32_t> lastRange{};

  private:
    std::deque<std::int32_t> _values;
};

TEST(WheelRules, FirstDrawPicksTheRowOfTheSecond) {
    struct Case {
        std::int32_t r;
        std::int32_t from, to;
    };
    // Both ends of each row of the first draw are tried, such as 299 and 300. The second ranges
    // overlap: 1 to 17 lies within 1 to 29, and 53 and 54 belong to two rows, so the result alone
    // would not prove which row was picked.
    for (const Case& c :
         {Case{1, 1, 17}, Case{299, 1, 17}, Case{300, 1, 29}, Case{499, 1, 29}, Case{500, 30, 54},
          Case{799, 30, 54}, Case{800, 53, 79}, Case{959, 53, 79}, Case{960, 80, 100}, Case{1000, 80, 100}}) {
        Scripted draws({c.r, c.from});
        EXPECT_EQ(rules::wheel::drawBase(draws), c.from) << c.r;
        EXPECT_EQ(draws.lastRange, std::make_pair(c.from, c.to)) << c.r;
    }
}

TEST(WheelRules, OddsGiveThePublishedBandShares) {
    const auto odds = rules::wheel::baseOdds();
    EXPECT_NEAR(std::accumulate(odds.begin(), odds.end(), 0.0), 1.0, 1e-12);
    double band[4] = {};
    double mean = 0;
    for (std::size_t i = 0; i < odds.size(); ++i) {
        const auto base = static_cast<std::int32_t>(i + 1);
        // The cast relies on the bands being numbered 0 to 3 from Small to Huge.
        band[static_cast<int>(rules::wheel::classify(base, 1.0f))] += odds[i];
        mean += odds[i] * base;
    }
    // Small is bases 1 to 34: 0.299 and 0.2 from the first two rows, plus 5 of the 25 numbers in
    // the third row's 0.3, which is 0.06, giving 0.559.
    EXPECT_NEAR(band[0], 0.559, 0.001);
    EXPECT_NEAR(band[1], 0.281, 0.001);
    EXPECT_NEAR(band[2], 0.128, 0.001);
    EXPECT_NEAR(band[3], 0.031, 0.001);
    EXPECT_NEAR(mean, 32.5, 0.1);
}

TEST(WheelRules, RewardsAndBands) {
    using rules::wheel::Band;
    struct Case {
        std::int32_t base;
        float multiplier;
        std::int32_t reward;
        Band band;
    };
    // Rewards drop the fraction: 1 x 1.5 pays 1. The band limits scale with the multiplier, so 35
    // x 1.1 pays 38, short of the scaled limit of 38.5, and counts as Small although base 35 alone
    // is Medium.
    for (const Case& c :
         {Case{34, 1.0f, 34, Band::Small}, Case{35, 1.0f, 35, Band::Medium}, Case{59, 1.0f, 59, Band::Medium},
          Case{60, 1.0f, 60, Band::Large}, Case{84, 1.0f, 84, Band::Large}, Case{85, 1.0f, 85, Band::Huge},
          Case{100, 1.0f, 100, Band::Huge}, Case{35, 1.1f, 38, Band::Small}, Case{1, 1.5f, 1, Band::Small},
          Case{1, 2.0f, 2, Band::Small}, Case{100, 2.0f, 200, Band::Huge}}) {
        const std::int32_t won = rules::wheel::reward(c.base, c.multiplier);
        EXPECT_EQ(won, c.reward) << c.base << " x " << c.multiplier;
        EXPECT_EQ(rules::wheel::classify(won, c.multiplier), c.band) << c.base << " x " << c.multiplier;
    }
    // A multiplier no store sells saturates instead of wrapping.
    EXPECT_EQ(rules::wheel::reward(100, 1e30f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(rules::wheel::reward(100, std::nanf("")), 0);
}

TEST(HighLowRules, BordersWinsAndPayout) {
    using rules::highlow::borders;
    struct BorderCase {
        float m;
        std::int32_t upper, lower;
    };
    // The lower border is 9500 / m and the upper 10000 - 9500 / m, both cut to whole numbers: for
    // 3, 3166.67 gives 3166 and 6833.33 gives 6833.
    for (const BorderCase& c : {BorderCase{1, 500, 9500}, BorderCase{2, 5250, 4750},
                                BorderCase{3, 6833, 3166}, BorderCase{10, 9050, 950}}) {
        EXPECT_EQ(borders(c.m).upper, c.upper) << c.m;
        EXPECT_EQ(borders(c.m).lower, c.lower) << c.m;
    }
    const auto b2 = borders(2);
    // Both comparisons are strict, so with multiplier 2 the numbers 4750 to 5250 lose on either
    // side. A side other than 0 or 1 never wins, even with 9999.
    EXPECT_TRUE(rules::highlow::wins(0, 4749, b2));
    EXPECT_FALSE(rules::highlow::wins(0, 4750, b2));
    EXPECT_TRUE(rules::highlow::wins(1, 5251, b2));
    EXPECT_FALSE(rules::highlow::wins(1, 5250, b2));
    EXPECT_FALSE(rules::highlow::wins(2, 9999, b2));
    EXPECT_EQ(rules::highlow::payout(30, 1.0f), 30);
    // The multiplier loses its fraction before the product: 30 x 3 is 90, where 30 x 3.7 would be
    // 111.
    EXPECT_EQ(rules::highlow::payout(30, 3.7f), 90);
    EXPECT_EQ(rules::highlow::payout(100000, 1e30f), std::numeric_limits<std::int32_t>::max());
}

TEST(HighLowRules, StakeChecksInThePlayersOrder) {
    using rules::highlow::StakeCheck;
    struct Case {
        std::int64_t stake, balance;
        StakeCheck expected;
    };
    // A stake of 100001 against a balance of 50 breaks two rules, and the missing coins are
    // reported before the upper limit. Both limits, 30 and 100000, are themselves allowed.
    for (const Case& c :
         {Case{30, 30, StakeCheck::Ok}, Case{29, 100, StakeCheck::BelowLowest},
          Case{-5, 100, StakeCheck::BelowLowest}, Case{100001, 200000, StakeCheck::AboveHighest},
          Case{100001, 50, StakeCheck::NotEnoughCoins}, Case{31, 30, StakeCheck::NotEnoughCoins},
          Case{100000, 100000, StakeCheck::Ok}})
        EXPECT_EQ(rules::highlow::checkStake(c.stake, c.balance), c.expected) << c.stake << "/" << c.balance;
}

TEST(PowerupRules, OnlyTheThreeOnSaleHaveAPriceAndCount) {
    const rules::powerups::Prices prices;
    EXPECT_EQ(rules::powerups::priceOf(1.1f, prices), 200);
    EXPECT_EQ(rules::powerups::priceOf(1.5f, prices), 1000);
    EXPECT_EQ(rules::powerups::priceOf(2.0f, prices), 2000);
    EXPECT_EQ(rules::powerups::priceOf(1.0f, prices), std::nullopt);
    EXPECT_EQ(rules::powerups::priceOf(3.0f, prices), std::nullopt);
    // The end is exclusive: at 10 of 11 the multiplier still holds, at 11 it falls back to 1.
    EXPECT_EQ(rules::powerups::activeMultiplier(2.0f, 10, 11), 2.0f);
    EXPECT_EQ(rules::powerups::activeMultiplier(2.0f, 11, 11), 1.0f);   // ended
    EXPECT_EQ(rules::powerups::activeMultiplier(1e30f, 10, 11), 1.0f);  // not sold
}

TEST(ReferralRules, ShareRoundsHalfToEven) {
    struct Case {
        std::int64_t earned;
        std::int32_t share;
    };
    // The share is a twentieth: 30 gives 1.5 and 50 gives 2.5, and both round to the even 2, while
    // 70 gives 3.5 and rounds to 4.
    for (const Case& c : {Case{0, 0}, Case{10, 0}, Case{30, 2}, Case{50, 2}, Case{70, 4}, Case{6000, 300}})
        EXPECT_EQ(rules::referrals::share(c.earned), c.share) << c.earned;
    // The inverse of the last row above: a share of 300 stands for 6000 earned.
    EXPECT_EQ(rules::referrals::bonusBase(300), 6000);
    // Both minimums must be met, and each is inclusive; the next two lines miss one of them by 1.
    EXPECT_TRUE(rules::referrals::qualifies(100, 15));
    EXPECT_FALSE(rules::referrals::qualifies(99, 15));
    EXPECT_FALSE(rules::referrals::qualifies(100, 14));
}

}  // namespace
