// Rounding to 4 decimals for signatures: the value is scaled by 10^4 in floating point, rounded
// to the nearest whole number with halves to even, and scaled back. The tie is judged on the
// scaled double, not on the exact binary value: 1.23445 scales to exactly 12344.5 and rounds
// down to 1.2344 although its binary value lies a little above the half-way point.
#pragma once

#include <cmath>

namespace hv::landscape::detail {

inline double round4(double v) {
    // nearbyint rounds halves to even in the default rounding mode; NaN and infinities pass
    // through, values too large to carry a fraction come back unchanged, and beyond about
    // 1.8e304 the scaled value overflows to an infinity.
    return std::nearbyint(v * 10000.0) / 10000.0;
}

}  // namespace hv::landscape::detail
