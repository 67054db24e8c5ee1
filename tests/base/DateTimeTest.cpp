/*
 * Pins down a date type that counts 100-nanosecond ticks from 01/01/0001 and carries a kind:
 * unspecified, UTC or local. The tests go from the packed 64-bit value through building from
 * parts, arithmetic, comparison and clock input to zone conversion and text. Equality looks at
 * ticks alone, so wherever the kind matters the tests compare ToBinary() or Kind() instead.
 * Expected local times depend on the process-wide TZ variable, which a scoped helper sets for the
 * one test that checks fixed local hours and then puts back.
 */
#include "base/DateTime.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using base::DateTime;
using base::DateTimeKind;

// Central European rules spelled out in POSIX form, so the test does not depend on installed zone data.
class ScopedTimeZone {
  public:
    // Changes the environment of the whole process, so no other thread may read local time or the
    // environment while an instance lives.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            // Copied into a string because the pointer from getenv may dangle once setenv replaces
            // the variable.
            _old = old;
        }
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ value; the destructor does the same after
        // restoring.
        tzset();
    }
    ~ScopedTimeZone() {
        if (_old) {
            setenv("TZ", _old->c_str(), 1);
        } else {
            // An unset TZ means the system's default zone while an empty one does not, so the two
            // cases are restored differently.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> _old;
};
// POSIX offsets are counted westward, so CET-1 is one hour ahead of UTC. Summer time runs from the
// last Sunday of March, at the default 02:00, to the last Sunday of October at 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(DateTime, BinaryLayoutMatchesTheStoredFormat) {
    const DateTime utc = DateTime::FromParts(2024, 1, 2, 3, 4, 5, DateTimeKind::Utc);
    EXPECT_EQ(utc.Ticks(), 638397614450000000);
    // The top two bits hold the kind and the other 62 the ticks: the leading 4 is binary 01, UTC,
    // above ticks 0x08DC0B3F7ABFC080.
    EXPECT_EQ(utc.ToBinary(), 0x48DC0B3F7ABFC080u);

    // Leading 8 is binary 10, local; the rest, 0x3C34EB12, is 1010101010. Local ticks are packed
    // as they stand, with no shift to UTC, so the value survives the round trip in any zone.
    const DateTime fixture = DateTime::FromBinary(0x800000003C34EB12u);
    EXPECT_EQ(fixture.Ticks(), 1010101010);
    EXPECT_EQ(fixture.Kind(), DateTimeKind::Local);
    EXPECT_EQ(fixture.ToBinary(), 0x800000003C34EB12u);

    const DateTime old = DateTime::FromBinary(0x88C88B4DE39B9701u);
    EXPECT_EQ(old.Ticks(), 632908914292922113);
    EXPECT_EQ(old.Kind(), DateTimeKind::Local);
    EXPECT_EQ(old.FormatDayFirst(), "11/08/2006 11:10:29");

    // Kind 3 marks a local time in an ambiguous hour; it is a local time.
    EXPECT_EQ(DateTime::FromBinary(0xC000000000000005u).Kind(), DateTimeKind::Local);
    EXPECT_EQ(DateTime::FromBinary(0xC000000000000005u).Ticks(), 5);

    // The largest tick count is valid under a kind bit; one tick more is invalid, and FromBinary
    // clamps it instead of throwing.
    EXPECT_TRUE(DateTime::IsValidBinary(0x4000000000000000u | DateTime::kMaxTicks));
    EXPECT_FALSE(DateTime::IsValidBinary(DateTime::kMaxTicks + 1));
    EXPECT_EQ(DateTime::FromBinary(DateTime::kMaxTicks + 1).Ticks(), DateTime::kMaxTicks);
}

TEST(DateTime, DefaultIsTheMinimumAndLongPast) {
    const DateTime none;
    EXPECT_EQ(none.ToBinary(), 0u);
    EXPECT_EQ(none.Kind(), DateTimeKind::Unspecified);
    EXPECT_EQ(none, DateTime::MinValue());
    EXPECT_EQ(none.FormatDayFirst(), "01/01/0001 00:00:00");
    EXPECT_LT(none, DateTime::FromParts(1, 1, 1, 0, 0, 1, DateTimeKind::Local));
    EXPECT_GT(DateTime::FromParts(2020, 5, 5, 0, 0, 0, DateTimeKind::Local).SecondsSince(none), 0.0);
}

TEST(DateTime, PartsRoundTrip) {
    struct Case {
        int y, mo, d, h, mi, s;
    };
    for (const Case c : {Case{1, 1, 1, 0, 0, 0}, Case{2024, 2, 29, 23, 59, 59}, Case{1900, 3, 1, 12, 0, 7},
                         Case{2000, 12, 31, 6, 30, 0}, Case{9999, 12, 31, 23, 59, 59}}) {
        const DateTime t = DateTime::FromParts(c.y, c.mo, c.d, c.h, c.mi, c.s, DateTimeKind::Local);
        EXPECT_EQ(t.Year(), c.y);
        EXPECT_EQ(t.Month(), c.mo);
        EXPECT_EQ(t.Day(), c.d);
        EXPECT_EQ(t.Hour(), c.h);
        EXPECT_EQ(t.Minute(), c.mi);
        EXPECT_EQ(t.Second(), c.s);
        EXPECT_EQ(t.Kind(), DateTimeKind::Local);
    }
    // A second has 10,000,000 ticks, so adding 9,999,999 to the last whole second reaches the
    // maximum exactly.
    EXPECT_EQ(DateTime::FromParts(9999, 12, 31, 23, 59, 59, DateTimeKind::Utc).AddTicks(9'999'999).Ticks(),
              DateTime::kMaxTicks);
}

TEST(DateTime, InvalidPartsAreRefused) {
    struct Case {
        int y, mo, d, h, mi, s;
    };
    for (const Case c :
         {Case{2023, 2, 29, 0, 0, 0}, Case{2024, 13, 1, 0, 0, 0}, Case{2024, 0, 1, 0, 0, 0},
          Case{2024, 4, 31, 0, 0, 0}, Case{0, 1, 1, 0, 0, 0}, Case{10000, 1, 1, 0, 0, 0},
          Case{2024, 1, 1, 24, 0, 0}, Case{2024, 1, 1, 0, 60, 0}, Case{2024, 1, 1, 0, 0, -1}}) {
        EXPECT_THROW(DateTime::FromParts(c.y, c.mo, c.d, c.h, c.mi, c.s, DateTimeKind::Utc),
                     std::invalid_argument)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
}

TEST(DateTime, ArithmeticCountsFractionsAndClamps) {
    const DateTime start = DateTime::FromParts(2024, 2, 28, 12, 0, 0, DateTimeKind::Local);
    EXPECT_EQ(start.AddSeconds(1.5).Ticks() - start.Ticks(), 15'000'000);
    // One ten-millionth of a second is a single tick, the smallest step, and it must not be lost
    // when negative.
    EXPECT_EQ(start.AddSeconds(-0.0000001).Ticks() - start.Ticks(), -1);
    EXPECT_EQ(start.AddMinutes(60.0).Hour(), 13);
    EXPECT_EQ(start.AddDays(1.0).Day(), 29);
    // 36 hours after noon on 28 February is midnight on 1 March, since 2024 has a 29th.
    EXPECT_EQ(start.AddDays(1.5).FormatDayFirst(), "01/03/2024 00:00:00");
    EXPECT_EQ(start.AddDays(-0.25).Hour(), 6);
    EXPECT_EQ(start.AddDays(3.0f).SecondsSince(start), 3 * 86400.0);
    EXPECT_EQ(start.AddDays(1).Kind(), DateTimeKind::Local);

    // Results outside the range stop at its ends, even for infinite or huge arguments whose
    // conversion to an integer would be undefined; NaN leaves the time unchanged.
    EXPECT_EQ(DateTime::MaxValue().AddSeconds(1).Ticks(), DateTime::kMaxTicks);
    EXPECT_EQ(DateTime::MinValue().AddDays(-1).Ticks(), 0);
    EXPECT_EQ(start.AddDays(1e300).Ticks(), DateTime::kMaxTicks);
    EXPECT_EQ(start.AddMinutes(-std::numeric_limits<double>::infinity()).Ticks(), 0);
    EXPECT_EQ(start.AddSeconds(std::nan("")).Ticks(), start.Ticks());
}

TEST(DateTime, ComparisonsAndDifferencesIgnoreTheKind) {
    const DateTime local(5'000'000, DateTimeKind::Local);
    const DateTime utc(5'000'000, DateTimeKind::Utc);
    EXPECT_EQ(local, utc);
    EXPECT_FALSE(local < utc);
    EXPECT_LT(utc, DateTime(5'000'001, DateTimeKind::Unspecified));
    // 25,000,000 - 5,000,000 = 20,000,000 ticks, or 2 seconds, with no zone offset applied
    // although the kinds differ.
    EXPECT_DOUBLE_EQ(DateTime(25'000'000, DateTimeKind::Utc).SecondsSince(local), 2.0);
    EXPECT_DOUBLE_EQ(local.SecondsSince(DateTime(25'000'000, DateTimeKind::Utc)), -2.0);
}

TEST(DateTime, FromTimePointKeepsSubSecondTicks) {
    using namespace std::chrono;
    const auto tp =
        sys_days{year{2024} / January / 2} + hours{3} + minutes{4} + seconds{5} + nanoseconds{123'456'789};
    const DateTime utc =
        DateTime::FromTimePoint(time_point_cast<system_clock::duration>(tp), DateTimeKind::Utc);
    EXPECT_EQ(utc.Kind(), DateTimeKind::Utc);
    // 123,456,789 ns make 1,234,567 whole ticks; the remaining 89 ns are dropped.
    EXPECT_EQ(utc.Ticks(), 638397614450000000 + 1'234'567);

    // Times before 1970 are negative counts: this one is -3600 s plus 500 ns. Cutting it to whole
    // seconds towards zero would give -3599 s and print 23:00:01.
    const auto before1970 = sys_days{year{1969} / December / 31} + hours{23} + nanoseconds{500};
    EXPECT_EQ(DateTime::FromTimePoint(time_point_cast<system_clock::duration>(before1970), DateTimeKind::Utc)
                  .FormatDayFirst(),
              "31/12/1969 23:00:00");
}

TEST(DateTime, LocalConversionsFollowTheMachineZone) {
    const ScopedTimeZone zone(kCentralEurope);
    const DateTime winterUtc = DateTime::FromParts(2024, 1, 15, 12, 0, 0, DateTimeKind::Utc);
    const DateTime summerUtc = DateTime::FromParts(2024, 7, 15, 12, 0, 0, DateTimeKind::Utc);

    EXPECT_EQ(winterUtc.ToLocalTime().Hour(), 13);
    EXPECT_EQ(winterUtc.ToLocalTime().Kind(), DateTimeKind::Local);
    EXPECT_EQ(summerUtc.ToLocalTime().Hour(), 14);
    // Compared in binary form because == would not notice a wrong kind.
    EXPECT_EQ(summerUtc.ToLocalTime().ToUniversalTime().ToBinary(), summerUtc.ToBinary());
    EXPECT_EQ(winterUtc.ToUniversalTime().ToBinary(), winterUtc.ToBinary());

    const DateTime local = DateTime::FromParts(2024, 7, 15, 14, 0, 0, DateTimeKind::Local);
    EXPECT_EQ(local.ToLocalTime().ToBinary(), local.ToBinary());
    EXPECT_EQ(local.ToUniversalTime().ToBinary(), summerUtc.ToBinary());
    // Unspecified counts as local on the way to UTC and as UTC on the way to local.
    EXPECT_EQ(DateTime(local.Ticks(), DateTimeKind::Unspecified).ToUniversalTime().ToBinary(),
              summerUtc.ToBinary());
    EXPECT_EQ(DateTime(summerUtc.Ticks(), DateTimeKind::Unspecified).ToLocalTime().Hour(), 14);

    // 02:30 on the last Sunday of March does not exist locally; it lands after the change.
    const DateTime skipped = DateTime::FromParts(2024, 3, 31, 2, 30, 0, DateTimeKind::Local);
    // 02:30 is read with the winter offset, giving 01:30 UTC, which is 03:30 in summer time.
    EXPECT_EQ(skipped.ToUniversalTime().ToLocalTime().FormatDayFirst(), "31/03/2024 03:30:00");

    // Read once, so that both conversions start from the same instant.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(DateTime::FromTimePoint(now, DateTimeKind::Local).ToBinary(),
              DateTime::FromTimePoint(now, DateTimeKind::Utc).ToLocalTime().ToBinary());
}

TEST(DateTime, Formats) {
    // The extra 0.9 s shows that formatting cuts the fraction off: the seconds stay 05 and do not
    // round to 06.
    const DateTime t = DateTime::FromParts(2024, 1, 2, 3, 4, 5, DateTimeKind::Local).AddSeconds(0.9);
    EXPECT_EQ(t.FormatDayFirst(), "02/01/2024 03:04:05");
    EXPECT_EQ(t.FormatInvariant(), "01/02/2024 03:04:05");
    EXPECT_EQ(DateTime::FromParts(987, 11, 30, 23, 0, 9, DateTimeKind::Utc).FormatInvariant(),
              "11/30/0987 23:00:09");
}

}  // namespace
