// A calendar date and time of day in 100-ns ticks since 0001-01-01 00:00:00, tagged with a kind (local,
// UTC or unspecified), in the same 64-bit layout the record files store.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace base {

enum class DateTimeKind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

class DateTime {
  public:
    static constexpr int64_t kTicksPerSecond = 10'000'000;
    static constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
    static constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
    // 9999-12-31 23:59:59.9999999
    static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;

    constexpr DateTime() noexcept = default;
    // Ticks outside [0, kMaxTicks] are clamped.
    constexpr DateTime(int64_t ticks, DateTimeKind kind) noexcept
        : _raw(static_cast<uint64_t>(clampTicks(ticks)) | (static_cast<uint64_t>(kind) << kKindShift)) {}

    static constexpr DateTime MinValue() noexcept { return DateTime(); }
    static constexpr DateTime MaxValue(DateTimeKind kind = DateTimeKind::Unspecified) noexcept {
        return DateTime(kMaxTicks, kind);
    }

    // The stored 64-bit value: ticks in bits 0-61, kind in bits 62-63. Kind 3 (a local time in an
    // ambiguous daylight-saving hour) becomes Local; ticks beyond kMaxTicks are clamped. Use
    // IsValidBinary first where such values must be refused instead.
    static DateTime FromBinary(uint64_t raw) noexcept;
    static bool IsValidBinary(uint64_t raw) noexcept { return (raw & kTicksMask) <= kMaxTicks; }
    uint64_t ToBinary() const noexcept { return _raw; }

    // `tp` is an instant (system_clock counts UTC). Utc and Unspecified give the UTC wall time; Local
    // gives the wall time of the machine's time zone.
    static DateTime FromTimePoint(std::chrono::system_clock::time_point tp, DateTimeKind kind);
    // Throws std::invalid_argument for a part out of range (e.g. 31 February).
    static DateTime FromParts(int year, int month, int day, int hour, int minute, int second,
                              DateTimeKind kind);

    int64_t Ticks() const noexcept { return static_cast<int64_t>(_raw & kTicksMask); }
    DateTimeKind Kind() const noexcept { return static_cast<DateTimeKind>(_raw >> kKindShift); }

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;

    // Fractions count down to the tick; results beyond the representable range are clamped, and NaN
    // adds nothing.
    DateTime AddSeconds(double seconds) const;
    DateTime AddMinutes(double minutes) const;
    DateTime AddDays(double days) const;
    DateTime AddTicks(int64_t ticks) const;

    // (this - other) in seconds; kinds are ignored.
    double SecondsSince(DateTime other) const noexcept;

    // Local -> Utc through the machine's time zone; Utc unchanged; Unspecified is taken as local.
    DateTime ToUniversalTime() const;
    // Utc -> Local; Local unchanged; Unspecified is taken as UTC.
    DateTime ToLocalTime() const;

    std::string FormatDayFirst() const;   // "dd/MM/yyyy HH:mm:ss"
    std::string FormatInvariant() const;  // "MM/dd/yyyy HH:mm:ss"

    // Comparisons look at the ticks only, so a local and a UTC value with the same wall time are equal.
    friend bool operator==(DateTime a, DateTime b) noexcept { return a.Ticks() == b.Ticks(); }
    friend std::strong_ordering operator<=>(DateTime a, DateTime b) noexcept {
        return a.Ticks() <=> b.Ticks();
    }

  private:
    static constexpr int kKindShift = 62;
    static constexpr uint64_t kTicksMask = (uint64_t{1} << kKindShift) - 1;

    static constexpr int64_t clampTicks(int64_t ticks) noexcept {
        return ticks < 0 ? 0 : (ticks > kMaxTicks ? kMaxTicks : ticks);
    }

    uint64_t _raw = 0;
};

static_assert(sizeof(DateTime) == sizeof(uint64_t));
static_assert(std::atomic<DateTime>::is_always_lock_free);

}  // namespace base
