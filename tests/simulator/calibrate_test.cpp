/*
 * Checks how a risk per trade is derived from an allowed drawdown and the median maximum drawdown
 * of simulated trade sequences, measured in R. The division and its limits are tested first, then
 * the inputs that give no answer, then the two steps together. The simulated median is held
 * against an exact distribution built here by enumerating every win and loss sequence. The last
 * test runs the same simulation through the wide and the portable engine and expects identical
 * medians.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "simulator/calibrate.hpp"
#include "simulator/challenge.hpp"

namespace hv::simulator {
namespace {

TEST(Calibrate, RiskFromMedian) {
    struct Case {
        double dd, median;
        std::optional<double> risk;
    };
    // The risk is dd / median, so 8.0 / 6.4 = 1.25 and 7.0 / 3.0 = 2.333 becomes 2.33. A median of
    // zero gives no risk instead of a division by zero.
    const std::vector<Case> cases = {
        {8.0, 6.4, 1.25},
        {80.0, 4.0, 10.0},     // 20 held at 10
        {0.1, 4.0, 0.05},      // 0.025 held at 0.05
        {7.0, 3.0, 2.33},      // rounded to 2 decimals
        {8.0, 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = _risk_from_median(c.dd, c.median);
        EXPECT_EQ(r, c.risk) << c.dd << " / " << c.median;
    }
}

TEST(Calibrate, AbsentWithoutUsableDrawdownOrTrades) {
    EXPECT_FALSE(calibrate_risk(1.5, 50.0, 100.0, 0.0));
    EXPECT_FALSE(calibrate_risk(1.5, 50.0, 100.0, -3.0));
    EXPECT_FALSE(calibrate_risk(1.5, 50.0, 100.0, std::nullopt));
    EXPECT_FALSE(calibrate_risk(1.5, 50.0, 0.0, 8.0));
    EXPECT_FALSE(calibrate_risk(1.5, 50.0, std::nullopt, 8.0));
    // NaN needs its own case because every ordered comparison with it is false, so a plain "not
    // above zero" test would let it through.
    EXPECT_FALSE(calibrate_risk(1.5, 50.0, NAN, 8.0));
}

TEST(Calibrate, RiskIsDrawdownOverTheModelMedian) {
    const double median = median_max_drawdown_R(1.5, 50.0, 120.0);
    ASSERT_GT(median, 0.0);
    const auto risk = calibrate_risk(1.5, 50.0, 120.0, 8.5);
    ASSERT_TRUE(risk);
    // The two agree only while calibrate_risk simulates with the same path count and seed as the
    // default arguments used above.
    EXPECT_DOUBLE_EQ(*risk, *_risk_from_median(8.5, median));
}

// The exact distribution of the maximum drawdown of n trades, by enumerating every sequence.
struct Weighted {
    double dd, prob;
};
// Bit t of mask says whether trade t wins, so n trades give 2^n sequences, 16384 for n = 14; n
// must stay below the width of unsigned. The peak starts at 0, so losses before any win count as
// drawdown. With p = 0.4, payoff 2.25 and n = 2, mask 2 is a loss then a win: equity goes -1,
// 1.25, the drawdown is 1 and the probability 0.24.
std::vector<Weighted> exact_drawdowns(double p, double payoff, int n) {
    std::vector<Weighted> out;
    for (unsigned mask = 0; mask < (1u << n); ++mask) {
        double equity = 0.0, peak = 0.0, worst = 0.0, prob = 1.0;
        for (int t = 0; t < n; ++t) {
            const bool win = (mask >> t) & 1u;
            equity += win ? payoff : -1.0;
            prob *= win ? p : 1.0 - p;
            peak = std::max(peak, equity);
            worst = std::max(worst, peak - equity);
        }
        out.push_back({worst, prob});
    }
    std::sort(out.begin(), out.end(), [](auto a, auto b) { return a.dd < b.dd; });
    return out;
}
// Needs dist sorted by drawdown. The fallback covers a sum of probabilities that rounding leaves
// just under q.
double quantile(const std::vector<Weighted>& dist, double q) {
    double cum = 0.0;
    for (const auto& w : dist) {
        cum += w.prob;
        if (cum >= q) return w.dd;
    }
    return dist.back().dd;
}

TEST(Calibrate, MedianDrawdownMatchesTheExactDistribution) {
    struct Case {
        double pf, win_rate, p, payoff;
        int n;
    };
    // pf 1.5 at 40 %: payoff 1.5 x 0.6 / 0.4 = 2.25; pf 2 at 50 %: payoff 2.
    for (const Case c : {Case{1.5, 40.0, 0.4, 2.25, 12}, Case{2.0, 50.0, 0.5, 2.0, 9},
                         Case{1.2, 70.0, 0.7, 1.2 * 0.3 / 0.7, 14}}) {
        const auto dist = exact_drawdowns(c.p, c.payoff, c.n);
        // 4000 paths: the sample median lies between the 47th and 53rd percentiles with
        // overwhelming probability.
        const double median = median_max_drawdown_R(c.pf, c.win_rate, c.n);
        // The standard error of the sample median's percentile is sqrt(0.25 / 4000), about 0.8
        // points, so three points either side are nearly four errors. The 1e-9 absorbs different
        // rounding in the equity sums.
        EXPECT_GE(median, quantile(dist, 0.47) - 1e-9) << c.pf << " " << c.win_rate;
        EXPECT_LE(median, quantile(dist, 0.53) + 1e-9) << c.pf << " " << c.win_rate;
    }
}

TEST(Calibrate, TradeCountIsTruncatedWithAFloorOfFive) {
    EXPECT_EQ(median_max_drawdown_R(1.5, 45.0, 1.0), median_max_drawdown_R(1.5, 45.0, 5.0));
    EXPECT_EQ(median_max_drawdown_R(1.5, 45.0, 37.9), median_max_drawdown_R(1.5, 45.0, 37.0));
    EXPECT_NE(median_max_drawdown_R(1.5, 45.0, 200.0), median_max_drawdown_R(1.5, 45.0, 37.0));
}

// Eight paths at a time against one at a time: path counts with every remainder past the last
// whole eight, trade counts at the floor of five, short, and longer than a block of draws.
TEST(Calibrate, WidePathsEqualThePortableOnes) {
    if (!simulator_uses_wide_vectors()) GTEST_SKIP() << "no wide vectors on this processor";
    struct Case {
        double pf, win_rate, trades;
        int paths;
        std::uint64_t seed;
    };
    for (const Case c : {Case{1.5, 50.0, 316.0, 4000, 7}, Case{2.39, 50.0, 2.0, 4000, 7},
                         Case{1.1, 35.0, 37.9, 4003, 7}, Case{3.0, 80.0, 2500.0, 12, 9},
                         Case{1.2, 60.0, 100.0, 7, 7}, Case{0.8, 5.0, 64.0, 1, 3}}) {
        // The switch outlasts the call, so it is set before each run and put back after the loop
        // for the tests that follow.
        simulator_force_portable(false);
        const double wide = median_max_drawdown_R(c.pf, c.win_rate, c.trades, c.paths, c.seed);
        simulator_force_portable(true);
        const double portable = median_max_drawdown_R(c.pf, c.win_rate, c.trades, c.paths, c.seed);
        EXPECT_EQ(wide, portable) << c.pf << " " << c.win_rate << " " << c.trades << " " << c.paths;
    }
    simulator_force_portable(false);
}

}  // namespace
}  // namespace hv::simulator
