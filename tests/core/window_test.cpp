/*
 * Checks _trading_days against a table of date pairs: it counts the weekdays from start to end,
 * both included, and gives 0 for a reversed range or a date that is empty, malformed or
 * impossible.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/window.hpp"

namespace hv::core {
namespace {

struct DaysCase {
    // Kept as text so that malformed and impossible dates can be cases too.
    std::string start, end;
    long long expected;
};

class TradingDays : public ::testing::TestWithParam<DaysCase> {};

TEST_P(TradingDays, Counts) {
    EXPECT_EQ(_trading_days(GetParam().start, GetParam().end), GetParam().expected)
        << GetParam().start << " .. " << GetParam().end;
}

// Holidays count like other weekdays: January 2024 gives four full weeks from Monday the 1st (20)
// plus the 29th to the 31st, so 23.
INSTANTIATE_TEST_SUITE_P(
    Cases, TradingDays,
    ::testing::Values(DaysCase{"2025-12-01", "2025-12-05", 5},
                      DaysCase{"2025-12-06", "2025-12-07", 0},
                      DaysCase{"2025-12-05", "2025-12-01", 0}, DaysCase{"", "2025-12-05", 0},
                      DaysCase{"2024-01-01", "2024-01-31", 23},
                      DaysCase{"2025-12-01", "2025-12-01", 1},
                      DaysCase{"2025-12-07", "2025-12-08", 1},   // Sunday to Monday
                      DaysCase{"2024-02-28", "2024-03-01", 3},   // across a leap day
                      DaysCase{"2000-01-03", "2000-12-29", 260},
                      DaysCase{"2023-02-29", "2023-03-03", 0},   // no such date
                      DaysCase{"2025-13-01", "2026-01-01", 0},
                      DaysCase{"2025.12.01", "2025-12-05", 0},
                      DaysCase{"2025-12-01T00:00", "2025-12-05", 0}));

}  // namespace
}  // namespace hv::core
