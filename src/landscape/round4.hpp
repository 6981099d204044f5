// Rounding to 4 decimals for signatures, fast enough for millions of values: the same result
// as core::round_to(v, 4) (nearest, exact ties to even, judged on the exact binary value), done
// with an exact product instead of printing and parsing.
#pragma once

#include <cmath>

#include "core/format.hpp"

namespace hv::landscape::detail {

inline double round4(double v) {
    // Beyond this magnitude v * 1e4 nears 2^52 and the exact-product argument below no longer
    // holds; NaN and infinities also take the general path.
    constexpr double FAST_LIMIT = 4.0e11;
    if (!(std::fabs(v) < FAST_LIMIT)) return core::round_to(v, 4);
    const double p = v * 10000.0;
    const double e = std::fma(v, 10000.0, -p);  // exact: v * 10^4 == p + e
    double r = std::nearbyint(p);               // nearest, ties to even, for p itself
    const double d = p - r;                     // exact
    // p is a tie but the exact product is not: the error term decides the direction.
    if (d == 0.5 && e > 0) r += 1.0;
    else if (d == -0.5 && e < 0) r -= 1.0;
    // r / 10^4 correctly rounded is the double nearest to the decimal r * 10^-4, which is what
    // reading the printed 4-decimal text gives.
    return r / 10000.0;
}

}  // namespace hv::landscape::detail
