// Whether a tested input value is the one asked for, the same rule wherever passes are found
// again by their inputs.
#pragma once

#include <cmath>

namespace hv::oos {

// True when `value` is a whole number.
inline bool is_whole(double value) { return std::isfinite(value) && std::nearbyint(value) == value; }

// Whether a cell holds `value`: the same whole number after rounding (halves to even) when
// `value` is whole, otherwise within 2 % of it. A missing (NaN) cell never matches.
inline bool input_matches(double cell, double value, bool whole) {
    if (std::isnan(cell)) return false;
    if (whole) return std::nearbyint(cell) == value;
    return std::fabs(cell - value) <= 0.02 * std::fabs(value) + 1e-09;
}

}  // namespace hv::oos
