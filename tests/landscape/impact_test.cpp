#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "landscape/impact.hpp"
#include "ml/rng.hpp"

namespace {

using namespace hv::landscape;
using hv::landscape::test::OwnedTable;

// n distinct rows of four inputs on a grid; y = 5 x0 + 1 x1 (+ optional noise); x2, x3 idle.
struct Data {
    OwnedTable table;
    std::vector<double> y;
};

Data linear_data(std::size_t n, std::uint64_t seed = 3) {
    hv::ml::Rng rng(seed);
    Data d;
    std::vector<std::vector<double>> x(4, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (auto& col : x) col[i] = static_cast<double>(rng.below(1000)) / 1000.0;
        d.y.push_back(5.0 * x[0][i] + 1.0 * x[1][i] + 0.05 * rng.uniform());
    }
    for (std::size_t j = 0; j < 4; ++j) d.table.add("x" + std::to_string(j), x[j]);
    return d;
}

double sum(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

TEST(InputImpact, WithoutInputsIsEmpty) {
    OwnedTable t;
    EXPECT_TRUE(input_impact(t.view(), {}, {}).empty());
}

TEST(InputImpact, BelowThirtyRowsSharesAreEvenAndDeadInputsGetNothing) {
    Data d = linear_data(29);
    auto shares = input_impact(d.table.view(), d.y, {"x3"});
    EXPECT_EQ(shares, (std::vector<double>{25.0, 25.0, 25.0, 0.0}));
    // Thirty rows are enough for the model.
    Data e = linear_data(30);
    auto fitted = input_impact(e.table.view(), e.y, {"x3"});
    EXPECT_NE(fitted, (std::vector<double>{25.0, 25.0, 25.0, 0.0}));
}

TEST(InputImpact, RowsWithMissingValuesAndRepeatedCombinationsDoNotCount) {
    // 20 distinct rows, then 40 rows sharing one combination with other targets, then rows
    // with a missing input or target: 21 usable rows, so the even fallback applies.
    Data d = linear_data(20);
    for (int i = 0; i < 40; ++i) {
        for (std::size_t j = 0; j < 4; ++j) d.table.columns[j].push_back(0.5);
        d.y.push_back(i);
    }
    for (int i = 0; i < 20; ++i) {
        for (std::size_t j = 0; j < 4; ++j) d.table.columns[j].push_back(j == 1 ? NAN : 0.01 * i);
        d.y.push_back(i);
        for (std::size_t j = 0; j < 4; ++j) d.table.columns[j].push_back(0.02 * i + 0.001);
        d.y.push_back(NAN);
    }
    EXPECT_EQ(input_impact(d.table.view(), d.y, {}), (std::vector<double>(4, 25.0)));
}

TEST(InputImpact, RepeatedCombinationsKeepTheFirstRowAndItsTarget) {
    Data d = linear_data(300);
    const auto clean = input_impact(d.table.view(), d.y, {});
    // 40 later rows repeat row 5's inputs with wild targets; they must change nothing.
    Data repeated = d;
    for (int i = 0; i < 40; ++i) {
        for (std::size_t j = 0; j < 4; ++j) repeated.table.columns[j].push_back(d.table.columns[j][5]);
        repeated.y.push_back(1000.0 * (i % 2 ? 1 : -1));
    }
    EXPECT_EQ(input_impact(repeated.table.view(), repeated.y, {}), clean);
}

TEST(InputImpact, StrongInputLeadsAndSharesSumToHundred) {
    Data d = linear_data(600);
    auto shares = input_impact(d.table.view(), d.y, {});
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_NEAR(sum(shares), 100.0, 1e-9);
    EXPECT_GT(shares[0], 60.0);
    EXPECT_GT(shares[1], shares[2]);
    EXPECT_GT(shares[1], shares[3]);
    // Declaring the strong input dead zeroes it; the rest still sum to 100.
    auto without = input_impact(d.table.view(), d.y, {"x0"});
    EXPECT_EQ(without[0], 0.0);
    EXPECT_NEAR(sum(without), 100.0, 1e-9);
    EXPECT_GT(without[1], without[2]);
}

TEST(InputImpact, ConstantTargetGivesNoShareAtAll) {
    Data d = linear_data(200);
    std::vector<double> flat(d.y.size(), 0.7);
    EXPECT_EQ(input_impact(d.table.view(), flat, {}), (std::vector<double>(4, 0.0)));
}

TEST(InputImpact, RepeatableAndIndependentOfThreadCount) {
    Data d = linear_data(7000);  // above the 6000-row fitting cap
    auto a = input_impact(d.table.view(), d.y, {"x2"}, {.seed = 42, .threads = 1});
    auto b = input_impact(d.table.view(), d.y, {"x2"}, {.seed = 42, .threads = 0});
    auto c = input_impact(d.table.view(), d.y, {"x2"});
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    auto other_seed = input_impact(d.table.view(), d.y, {"x2"}, {.seed = 43});
    EXPECT_NE(other_seed, a);
    EXPECT_GT(other_seed[0], other_seed[1]);
}

TEST(InputImpact, SeveralTargetsAtOnceEqualEachAlone) {
    // A second target missing at some rows has other usable rows than the first; a third one
    // present where the first is shares the first one's rows.
    Data d = linear_data(900);
    std::vector<double> gaps = d.y, other(d.y.size());
    for (std::size_t i = 0; i < gaps.size(); i += 3) gaps[i] = NAN;
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = d.table.columns[2][i] - d.y[i];
    const std::span<const double> targets[] = {d.y, gaps, other};
    for (unsigned threads : {1u, 0u}) {
        const auto all = input_impacts(d.table.view(), targets, {"x3"}, {.seed = 42, .threads = threads});
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0], input_impact(d.table.view(), d.y, {"x3"}));
        EXPECT_EQ(all[1], input_impact(d.table.view(), gaps, {"x3"}));
        EXPECT_EQ(all[2], input_impact(d.table.view(), other, {"x3"}));
        EXPECT_NE(all[0], all[1]);
    }
}

TEST(InputImpact, MismatchedTargetIsRejected) {
    Data d = linear_data(40);
    d.y.pop_back();
    EXPECT_THROW(input_impact(d.table.view(), d.y, {}), std::invalid_argument);
}

TEST(ImpactLabel, Thresholds) {
    struct Case {
        double share;
        bool dead;
        const char* label;
    } cases[] = {{10.0, false, "High"},  {9.99, false, "Medium"}, {3.0, false, "Medium"},
                 {2.99, false, "Low"},   {0.0, false, "Low"},     {55.0, true, "No effect"},
                 {0.0, true, "No effect"}};
    for (const Case& c : cases) EXPECT_EQ(impact_label(c.share, c.dead), c.label) << c.share;
}

}  // namespace
