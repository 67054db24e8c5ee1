/*
 * Does calendar and time-zone arithmetic on a tick count that starts at 0001-01-01, with a
 * DateTimeKind carried beside it. Calendar fields go through civilDate and std::chrono, zone
 * offsets through localOffsetAt and the C library, both by way of the Unix epoch constants. The
 * Add methods end in addScaled or AddTicks and stop at 0 or kMaxTicks instead of leaving the
 * range, whereas FromParts throws on a date that does not exist.
 */
#include "base/DateTime.h"

#include <cmath>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace base {
namespace {

constexpr int64_t kTicksPerHour = 60 * DateTime::kTicksPerMinute;
// 1970-01-01 00:00:00 in ticks, and in days since 0001-01-01.
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
// Divides without remainder, since the epoch is a midnight: 719162 days.
constexpr int64_t kUnixEpochDays = kUnixEpochTicks / DateTime::kTicksPerDay;

// Plain division rounds toward zero, which is wrong for instants before 1970. For -1 / 10 it gives
// 0 with a remainder, the signs differ, and the result is corrected to -1.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Expects ticks of 0 or more, where plain division already rounds down to the day.
std::chrono::year_month_day civilDate(int64_t ticks) {
    const int64_t days = ticks / DateTime::kTicksPerDay;
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days - kUnixEpochDays}}};
}

// Offset of the machine's time zone from UTC at the instant `t`, in seconds; nullopt when the C library
// cannot represent that instant.
std::optional<int64_t> localOffsetAt(std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return std::nullopt;
    }
    // timegm reads the local wall-clock fields as if they were UTC: the difference is the offset.
    const std::time_t wallAsUtc = timegm(&local);
    // In a zone one hour ahead, 12:00 UTC has the wall fields 13:00, so the result is 3600; zones
    // behind UTC give a negative number.
    return static_cast<int64_t>(wallAsUtc) - static_cast<int64_t>(t);
}

// Only the lookup uses whole seconds; the offset is added to the full tick count, so fractions of
// a second survive. Where the offset is unknown, the ticks come back unchanged.
int64_t utcToLocalTicks(int64_t utcTicks) {
    const int64_t seconds = floorDiv(utcTicks - kUnixEpochTicks, DateTime::kTicksPerSecond);
    const auto offset = localOffsetAt(static_cast<std::time_t>(seconds));
    return offset ? utcTicks + *offset * DateTime::kTicksPerSecond : utcTicks;
}

int64_t localToUtcTicks(int64_t localTicks) {
    const int64_t wall = floorDiv(localTicks - kUnixEpochTicks, DateTime::kTicksPerSecond);
    // The offset depends on the instant we are looking for; two rounds settle it, also next to a
    // daylight-saving change (a wall time inside a skipped hour lands just after the change).
    const auto first = localOffsetAt(static_cast<std::time_t>(wall));
    if (!first) {
        return localTicks;
    }
    // Say the zone goes from +1 h to +2 h at 01:00 UTC, and the wall shows 01:30, before the
    // change. The first lookup, at 01:30 UTC, wrongly finds +2 h; the second, at 23:30 UTC the day
    // before, finds +1 h, and the result is 00:30 UTC.
    const auto second = localOffsetAt(static_cast<std::time_t>(wall - *first));
    const int64_t offset = second ? *second : *first;
    return localTicks - offset * DateTime::kTicksPerSecond;
}

DateTime addScaled(DateTime time, double value, int64_t ticksPerUnit) {
    // NaN fails every comparison, so it would slip past both limits below and reach an integer
    // cast that is undefined for it.
    if (std::isnan(value)) {
        return time;
    }
    // The whole tick range in units, plus one to absorb rounding. Beyond it, infinity included,
    // the result is pinned to an end; below it, the cast and the product fit in 64 bits, and
    // AddTicks does the exact clamping.
    const double limit = static_cast<double>(DateTime::kMaxTicks) / static_cast<double>(ticksPerUnit) + 1.0;
    if (value >= limit) {
        return DateTime(DateTime::kMaxTicks, time.Kind());
    }
    if (value <= -limit) {
        return DateTime(0, time.Kind());
    }
    // Whole units exactly, the fraction rounded to the nearest tick: a double cannot hold today's tick
    // count exactly, so the sum is done in integers.
    double whole = 0;
    // Both parts carry the sign of the value: -1.5 splits into -1 and -0.5, so the two terms pull
    // the same way.
    const double fraction = std::modf(value, &whole);
    const int64_t delta = static_cast<int64_t>(whole) * ticksPerUnit +
                          std::llround(fraction * static_cast<double>(ticksPerUnit));
    return time.AddTicks(delta);
}

}  // namespace

DateTime DateTime::FromBinary(uint64_t raw) noexcept {
    auto kind = static_cast<uint8_t>(raw >> kKindShift);
    // Kind value 3 is folded into Local, so the original kind bits cannot be recovered from the
    // result.
    if (kind == 3) {
        kind = static_cast<uint8_t>(DateTimeKind::Local);
    }
    const auto ticks = static_cast<int64_t>(raw & kTicksMask);
    return DateTime(ticks, static_cast<DateTimeKind>(kind));
}

DateTime DateTime::FromTimePoint(std::chrono::system_clock::time_point tp, DateTimeKind kind) {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>;
    // floor and not duration_cast, which would round times before 1970 toward the epoch.
    const int64_t sinceEpoch = std::chrono::floor<Ticks>(tp.time_since_epoch()).count();
    const int64_t utcTicks = clampTicks(kUnixEpochTicks + sinceEpoch);
    // Any kind other than Local gets the UTC ticks, labelled with the kind passed in.
    if (kind == DateTimeKind::Local) {
        return DateTime(utcToLocalTicks(utcTicks), kind);
    }
    return DateTime(utcTicks, kind);
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second,
                             DateTimeKind kind) {
    const bool inRange = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                         hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                         second <= 59;
    // Out-of-range numbers are replaced by 1 because the chrono types store small integers and a
    // large month could wrap into a valid one. date.ok() then catches what the ranges let through,
    // such as 30 February.
    const std::chrono::year_month_day date{std::chrono::year{inRange ? year : 1},
                                           std::chrono::month{static_cast<unsigned>(inRange ? month : 1)},
                                           std::chrono::day{static_cast<unsigned>(inRange ? day : 1)}};
    if (!inRange || !date.ok()) {
        throw std::invalid_argument(fmt::format("invalid date-time {:04}-{:02}-{:02} {:02}:{:02}:{:02}", year,
                                                month, day, hour, minute, second));
    }
    // sys_days counts from 1970, so the shift makes 0001-01-01 day 0.
    const int64_t days = std::chrono::sys_days{date}.time_since_epoch().count() + kUnixEpochDays;
    const int64_t ticks =
        days * kTicksPerDay + hour * kTicksPerHour + minute * kTicksPerMinute + second * kTicksPerSecond;
    return DateTime(ticks, kind);
}

int DateTime::Year() const {
    return static_cast<int>(civilDate(Ticks()).year());
}
int DateTime::Month() const {
    return static_cast<int>(static_cast<unsigned>(civilDate(Ticks()).month()));
}
int DateTime::Day() const {
    return static_cast<int>(static_cast<unsigned>(civilDate(Ticks()).day()));
}
int DateTime::Hour() const {
    // The remainder drops the whole days, the division then drops minutes and below; Minute and
    // Second follow the same pattern one unit down.
    return static_cast<int>(Ticks() % kTicksPerDay / kTicksPerHour);
}
int DateTime::Minute() const {
    return static_cast<int>(Ticks() % kTicksPerHour / kTicksPerMinute);
}
int DateTime::Second() const {
    return static_cast<int>(Ticks() % kTicksPerMinute / kTicksPerSecond);
}

DateTime DateTime::AddSeconds(double seconds) const {
    return addScaled(*this, seconds, kTicksPerSecond);
}
DateTime DateTime::AddMinutes(double minutes) const {
    return addScaled(*this, minutes, kTicksPerMinute);
}
DateTime DateTime::AddDays(double days) const {
    return addScaled(*this, days, kTicksPerDay);
}

DateTime DateTime::AddTicks(int64_t ticks) const {
    const int64_t current = Ticks();
    // Compares with the room left instead of adding first, so that a huge argument cannot
    // overflow; the lower bound is tested the same way.
    if (ticks > kMaxTicks - current) {
        return DateTime(kMaxTicks, Kind());
    }
    if (ticks < -current) {
        return DateTime(0, Kind());
    }
    return DateTime(current + ticks, Kind());
}

// Subtracts raw ticks without looking at Kind, so both values should be of the same kind;
// otherwise the zone offset ends up in the result.
double DateTime::SecondsSince(DateTime other) const noexcept {
    return static_cast<double>(Ticks() - other.Ticks()) / static_cast<double>(kTicksPerSecond);
}

DateTime DateTime::ToUniversalTime() const {
    if (Kind() == DateTimeKind::Utc) {
        return *this;
    }
    // Whatever is not marked Utc is read as local wall time.
    return DateTime(clampTicks(localToUtcTicks(Ticks())), DateTimeKind::Utc);
}

DateTime DateTime::ToLocalTime() const {
    if (Kind() == DateTimeKind::Local) {
        return *this;
    }
    // The mirror rule: whatever is not marked Local is read as UTC.
    return DateTime(clampTicks(utcToLocalTicks(Ticks())), DateTimeKind::Local);
}

// 5 March starts with 05/03 here and with 03/05 in FormatInvariant; neither prints the kind or
// fractions of a second.
std::string DateTime::FormatDayFirst() const {
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", Day(), Month(), Year(), Hour(), Minute(),
                       Second());
}

std::string DateTime::FormatInvariant() const {
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", Month(), Day(), Year(), Hour(), Minute(),
                       Second());
}

}  // namespace base
