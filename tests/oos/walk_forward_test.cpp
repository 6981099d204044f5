#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ml/rng.hpp"
#include "oos/pass_join.hpp"
#include "oos/walk_forward.hpp"

namespace hv::oos {
namespace {

// In-sample values and out-of-sample values that correlate with them by `rho`.
WalkForwardInput correlated(double rho, std::size_t n, std::uint64_t seed) {
    ml::Rng rng(seed);
    WalkForwardInput in;
    in.source = WF_JOINED_EXPORTS;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = rng.normal();
        in.is_values.push_back(x);
        in.oos_values.push_back(rho * x + std::sqrt(1 - rho * rho) * rng.normal());
    }
    return in;
}

TEST(WalkForward, VerdictsFollowTheStrengthOfTheCarryOver) {
    const struct {
        double rho;
        const char* verdict;
    } cases[] = {{0.9, WF_CARRIES_OVER}, {0.5, WF_PARTLY}, {0.0, WF_NO_INFORMATION}, {-0.5, WF_REVERSES}};
    double previous = 2.0;
    for (const auto& c : cases) {
        const WalkForward w = measure_walk_forward(correlated(c.rho, 400, 11));
        SCOPED_TRACE(c.rho);
        EXPECT_EQ(w.verdict, c.verdict);
        ASSERT_TRUE(w.spearman && w.p_value);
        EXPECT_LT(*w.spearman, previous);
        previous = *w.spearman;
        EXPECT_EQ(w.n_passes, 400);
    }
}

TEST(WalkForward, VerdictCutOffs) {
    EXPECT_EQ(walk_forward_verdict(0.8, 0.001, 50), WF_CARRIES_OVER);
    EXPECT_EQ(walk_forward_verdict(0.3, 0.01, 50), WF_PARTLY);
    EXPECT_EQ(walk_forward_verdict(0.3, 0.2, 50), WF_NO_INFORMATION);   // not significant
    EXPECT_EQ(walk_forward_verdict(0.1, 0.001, 5000), WF_NO_INFORMATION);  // significant but slight
    EXPECT_EQ(walk_forward_verdict(-0.47, 0.001, 50), WF_REVERSES);
    EXPECT_EQ(walk_forward_verdict(0.99, 0.0, 5), WF_NO_INFORMATION);   // too few passes
    EXPECT_EQ(walk_forward_verdict(0.9, std::nullopt, 50), WF_NO_INFORMATION);
}

TEST(WalkForward, RanksOfTheBestAndTheRecommendedPass) {
    // Ten passes whose out-of-sample order is the in-sample order reversed.
    WalkForwardInput in;
    for (int i = 0; i < 10; ++i) {
        in.is_values.push_back(i);
        in.oos_values.push_back(-i);
    }
    in.recommended = 4;  // in-sample value 4: out-of-sample rank 6 of 10
    const WalkForward w = measure_walk_forward(in);
    EXPECT_EQ(w.verdict, WF_REVERSES);
    EXPECT_DOUBLE_EQ(*w.spearman, -1.0);
    // The in-sample best is the out-of-sample worst: rank 1 of 10, relative 1 / 11.
    EXPECT_DOUBLE_EQ(*w.best_is_oos_rank, 0.091);
    EXPECT_DOUBLE_EQ(*w.best_is_logit, std::round(std::log(0.1) * 1000) / 1000);
    EXPECT_DOUBLE_EQ(*w.recommended_oos_rank, 0.545);  // 6 / 11
    EXPECT_DOUBLE_EQ(*w.top_decile_share, 0.0);
    ASSERT_TRUE(w._rec_point);
    EXPECT_DOUBLE_EQ((*w._rec_point)[0], 0.5);
}

TEST(WalkForward, PairsWithAMissingSideAreLeftOutAndCounted) {
    WalkForwardInput in;
    in.is_values = {1, 2, 3, NAN, 5};
    in.oos_values = {1, NAN, 3, 4, 5};
    in.is_unmatched = 2;
    const WalkForward w = measure_walk_forward(in);
    EXPECT_EQ(w.n_passes, 3);
    EXPECT_EQ(w.is_unmatched, 4);
    EXPECT_EQ(w.oos_unmatched, 2);
    EXPECT_EQ(w.verdict, WF_NO_INFORMATION);  // three passes say nothing
    const Json j = public_dict(w);
    EXPECT_EQ(j.begin().key(), "source");
    EXPECT_TRUE(j.contains("note"));
    EXPECT_FALSE(j.contains("_points"));
}

std::vector<std::span<const double>> views(const std::vector<std::vector<double>>& cols) {
    return {cols.begin(), cols.end()};
}

TEST(PassJoin, JoinsByInputsWhateverTheRowOrder) {
    // Period (whole) and Factor (decimal); the out-of-sample grid is shuffled, writes 1.5 as
    // 1.5000001, lacks one pass and has one the in-sample side lacks.
    const std::vector<std::vector<double>> is = {{10, 10, 20, 20, 30}, {1.5, 2.0, 1.5, 2.0, 1.5}};
    const std::vector<std::vector<double>> oos = {{20, 10, 40, 20, 10}, {2.0, 1.5000001, 1.5, 1.5, 2.0}};
    const PassJoin j = join_passes(views(is), views(oos));
    EXPECT_EQ(j.is_rows, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(j.oos_rows, (std::vector<std::size_t>{1, 4, 3, 0}));
    EXPECT_EQ(j.is_unmatched, 1);   // Period 30
    EXPECT_EQ(j.oos_unmatched, 1);  // Period 40
}

TEST(PassJoin, RepeatedCombinationsAndMissingInputs) {
    // In-sample repeats (10, 1.5) three times; the out-of-sample side has it twice. A pass with
    // a missing input never joins.
    const std::vector<std::vector<double>> is = {{10, 10, 10, NAN}, {1.5, 1.5, 1.5, 2.0}};
    const std::vector<std::vector<double>> oos = {{10, 10, 20}, {1.5, 1.52, 2.0}};
    const PassJoin j = join_passes(views(is), views(oos));
    EXPECT_EQ(j.is_rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(j.oos_rows, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(j.is_unmatched, 2);
    EXPECT_EQ(j.oos_unmatched, 1);
}

TEST(PassJoin, NearestWithinTolerance) {
    // 1.5 is within 2 % of both 1.48 and 1.51: the nearer one wins; 1.6 is too far from 1.5.
    const std::vector<std::vector<double>> is = {{1.5}};
    const PassJoin near = join_passes(views(is), views({{1.48, 1.51, 1.6}}));
    EXPECT_EQ(near.oos_rows, (std::vector<std::size_t>{1}));
    const PassJoin none = join_passes(views(is), views({{1.6}}));
    EXPECT_TRUE(none.is_rows.empty());
    EXPECT_EQ(none.is_unmatched, 1);
}

}  // namespace
}  // namespace hv::oos
