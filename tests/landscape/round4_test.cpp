#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "landscape/round4.hpp"

namespace {

using hv::landscape::detail::round4;

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (std::signbit(a) == std::signbit(b) && a == b);
}

// Scale by 10^4, round halves to even, scale back. The half-way test is made on the scaled
// double, so values whose product lands exactly on .5 round to even even when their binary
// value lies a hair off the half-way point.
TEST(Round4, ScalesRoundsHalvesToEvenAndScalesBack) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        double v, want;
    } cases[] = {
        {1.23451, 1.2345},
        {1.23449, 1.2345},
        {1.23445, 1.2344},   // binary value above the half, product exactly 12344.5: to even
        {-1.23445, -1.2344},
        {1.23495, 1.235},    // binary value below the half, product exactly 12349.5: to even
        {0.00025, 0.0002},   // product 2.5
        {0.00005, 0.0},      // product 0.5
        {-0.00005, -0.0},
        {1.00015, 1.0002},   // product 10001.5
        {0.03125, 0.0312},   // exact binary tie
        {0.09375, 0.0938},
        {12345.67895, 12345.679},
        {3.99999999, 4.0},
        {1e15, 1e15},
        {INF, INF},
        {-INF, -INF},
    };
    for (const Case& c : cases) EXPECT_TRUE(same(round4(c.v), c.want)) << c.v << " -> " << round4(c.v);
    EXPECT_TRUE(std::isnan(round4(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
