// The test window of an export, and trading days in a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::core {

struct Window {
    std::string start;  // "YYYY-MM-DD", empty when no window was found
    std::string end;
    std::string label;  // symbol and timeframe such as "XAUUSD,H1", or empty
    bool empty() const { return start.empty(); }
};

// Days since 1970-01-01 of a calendar date written YYYY-MM-DD, or nullopt for any other text
// (including an impossible date such as 2025-02-30).
std::optional<std::int64_t> iso_day(std::string_view s);

// Mondays to Fridays from start to end, both included; 0 for bad dates or end before start.
long long _trading_days(std::string_view start, std::string_view end);

}  // namespace hv::core
