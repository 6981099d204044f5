// Reading the report's map-shaped inputs (recommended pass, profile rows, comparison record):
// keys may be missing, null or empty, and every such value counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"

namespace hv::report {

// The number stored under `key`, or absent when the key is missing or holds no finite number.
std::optional<double> num_at(const core::Json& map, std::string_view key);
// The text stored under `key` (numbers as whole numbers when whole); empty when absent.
std::string text_at(const core::Json& map, std::string_view key);
// True when `key` holds true.
bool flag_at(const core::Json& map, std::string_view key);
// The recommended pass's id as printed, "?" when missing.
std::string pass_id_text(const core::Json& pass);
// The first `n` characters of a UTF-8 text.
std::string utf8_prefix(std::string_view s, std::size_t n);
// The firm limit when it counts as set (present and not zero).
std::optional<double> firm_limit(const core::EvalResult& r);

// Whether the export had a column for the metric `key` (a key of core::CANONICAL_METRICS).
// Without one the result still holds a default for it, which the report never prints.
bool measured(const core::EvalResult& r, std::string_view key);
// Why a metric shows "—": "no drawdown column", "no profit-factor column", ...
std::string missing_reason(std::string_view key);
// Shown in place of a value that was not measured.
inline constexpr const char* DASH = "—";
// The value as a sentence number with `decimals` decimals (core::sentence_fixed), or the dash
// when absent.
std::string or_dash(std::optional<double> v, int decimals);

}  // namespace hv::report
