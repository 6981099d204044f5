#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "core/format.hpp"
#include "landscape/round4.hpp"
#include "ml/rng.hpp"

namespace {

using hv::landscape::detail::round4;

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (std::signbit(a) == std::signbit(b) && a == b);
}

TEST(Round4, AgreesWithPrintedRoundingOnNamedCases) {
    const double cases[] = {
        1.23451, 1.23449, 1.23445, 0.03125,  // exact binary tie: 312.5 rounds to even, 0.0312
        0.09375,                             // exact tie 937.5 rounds to 938
        -0.03125, -0.09375, 2.00005, 1.00015, 0.00005, -0.00005, -0.00001, 0.0, -0.0,
        12345.67895, 999999.99995, 3.99999999, 1e-300, -1e-300, 399999999999.99995,
        4.0e11, 4.5e11, 1e15, 1e300, -1e300,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    for (double v : cases)
        EXPECT_TRUE(same(round4(v), hv::core::round_to(v, 4))) << v;
    EXPECT_EQ(round4(0.03125), 0.0312);
    EXPECT_EQ(round4(0.09375), 0.0938);
    EXPECT_EQ(round4(1.23451), round4(1.23449));
}

// Values near half-way points at many magnitudes: k/10^4 + 1/2·10^-4 nudged by a few ulps, and
// random values, must round as the printed form does.
TEST(Round4, AgreesWithPrintedRoundingNearTiesAndAtRandom) {
    hv::ml::Rng rng(7);
    for (int e = -6; e <= 11; ++e) {
        const double scale = std::pow(10.0, e);
        for (int i = 0; i < 2000; ++i) {
            double k = std::floor(rng.uniform() * scale * 1e4);
            double tie = (k + 0.5) / 1e4;
            double v = tie;
            const int steps = static_cast<int>(rng.below(7)) - 3;
            for (int s = 0; s < std::abs(steps); ++s)
                v = std::nextafter(v, steps > 0 ? INFINITY : -INFINITY);
            if (rng.below(2)) v = -v;
            ASSERT_TRUE(same(round4(v), hv::core::round_to(v, 4))) << std::hexfloat << v;
            const double r = (rng.uniform() - 0.5) * scale;
            ASSERT_TRUE(same(round4(r), hv::core::round_to(r, 4))) << std::hexfloat << r;
        }
    }
    // Exact binary ties m / 2^j with j <= 4 beyond the fourth decimal.
    for (int m = -5000; m <= 5000; ++m) {
        const double v = m / 32.0;
        ASSERT_TRUE(same(round4(v), hv::core::round_to(v, 4))) << v;
    }
}

}  // namespace
