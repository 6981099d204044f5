/*
 * Turns YYYY-MM-DD text into day numbers and counts the Mondays to Fridays between two such dates.
 * iso_day checks shape, digits and calendar range first, so days_from_civil gets only real dates.
 * _trading_days converts both ends, takes the weekday of the first and leaves the counting to
 * weekdays_in. Holidays are not considered.
 */
#include "core/window.hpp"

#include <cstdint>

#include "core/ascii.hpp"

namespace hv::core {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so a leap day comes last and January and February belong to
    // the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> iso_day(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(s[k])) return std::nullopt;
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t k = 0; k < len; ++k) v = v * 10 + (s[at + k] - '0');
        return v;
    };
    int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int month_days = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > month_days) return std::nullopt;
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

namespace {

// Weekdays among the days [0, n) counted from a day whose weekday index (Monday 0) is w.
std::int64_t weekdays_in(std::int64_t n, int w) {
    // Seven consecutive days hold five weekdays whatever the start, so only the remainder is
    // walked.
    std::int64_t full = n / 7 * 5;
    for (std::int64_t k = 0; k < n % 7; ++k)
        if ((w + k) % 7 < 5) ++full;
    return full;
}

}  // namespace

long long _trading_days(std::string_view start, std::string_view end) {
    const auto first = iso_day(start), last = iso_day(end);
    if (!first || !last || *last < *first) return 0;
    const std::int64_t a = *first, b = *last;
    // 1970-01-01 was a Thursday (weekday index 3).
    int w = static_cast<int>(((a % 7) + 7 + 3) % 7);
    // The +1 includes the end date: Friday 2025-01-03 to Monday 2025-01-06 gives n = 4, w = 4 and
    // the result 2.
    return weekdays_in(b - a + 1, w);
}

}  // namespace hv::core
