#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "landscape/families.hpp"
#include "landscape/input_space.hpp"
#include "landscape/neighbours.hpp"
#include "landscape/recommend.hpp"
#include "landscape/tested_ranges.hpp"
#include "ml/rng.hpp"

namespace {

using namespace hv::landscape;
using hv::landscape::test::OwnedTable;
using hv::ml::Matrix;

Matrix points(const std::vector<std::vector<double>>& rows) {
    Matrix m = Matrix::zeros(rows.size(), rows.empty() ? 0 : rows[0].size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) m(r, c) = rows[r][c];
    return m;
}

std::vector<std::size_t> iota_positions(std::size_t n) {
    std::vector<std::size_t> p(n);
    std::iota(p.begin(), p.end(), std::size_t{0});
    return p;
}

TEST(InputSpace, ScalesEffectiveInputsToTheirTestedRange) {
    OwnedTable t;
    t.add("period", {10, 20, 15});
    t.add("dead", {1, 2, 3});
    t.add("flat", {4, 4, 4});
    InputSpace s = _input_space(t.view(), tested_ranges(t.view()), {"dead"});
    EXPECT_EQ(s.names, (std::vector<std::string>{"period", "flat"}));
    ASSERT_EQ(s.points.rows, 3u);
    ASSERT_EQ(s.points.cols, 2u);
    EXPECT_EQ(s.points.data, (std::vector<double>{0.0, 0.0, 1.0, 0.0, 0.5, 0.0}));
    // No effective input: an empty space.
    InputSpace none = _input_space(t.view(), tested_ranges(t.view()), {"period", "dead", "flat"});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.points.rows, 0u);
}

TEST(Neighbours, NearestByCityBlockExcludingTheSamePoint) {
    // Pass 3 repeats pass 0's point; passes 1, 2, 4 at city-block 0.3, 0.2, 0.5 from pass 0.
    Matrix z = points({{0.5, 0.5}, {0.6, 0.7}, {0.4, 0.4}, {0.5, 0.5}, {1.0, 0.5}});
    const std::vector<std::size_t> from = {0};
    auto two = _neighbours(z, from, 2);
    EXPECT_EQ(two[0], (std::vector<std::size_t>{2, 1}));
    // k larger than the passes: at most passes - 1, and the twin is dropped.
    auto all = _neighbours(z, from, 25);
    EXPECT_EQ(all[0], (std::vector<std::size_t>{2, 1, 4}));
}

TEST(Neighbours, TwentyPassesGiveAtMostNineteen) {
    hv::ml::Rng rng(2);
    Matrix z = Matrix::zeros(20, 3);
    for (double& v : z.data) v = rng.uniform();
    const std::vector<std::size_t> from = {7};
    EXPECT_EQ(_neighbours(z, from, 25)[0].size(), 19u);
    for (std::size_t c = 0; c < 3; ++c) z(12, c) = z(7, c);  // a twin of pass 7
    EXPECT_EQ(_neighbours(z, from, 25)[0].size(), 18u);
}

TEST(Neighbours, BlocksGiveWhatSinglePositionsGive) {
    hv::ml::Rng rng(4);
    Matrix z = Matrix::zeros(600, 2);
    for (double& v : z.data) v = std::floor(rng.uniform() * 10) / 10;  // many equal distances
    auto rows = iota_positions(300);
    auto together = _neighbours(z, rows, 9, 0);
    auto one_thread = _neighbours(z, rows, 9, 1);
    EXPECT_EQ(together, one_thread);
    for (std::size_t r : {0u, 127u, 128u, 255u, 256u, 299u}) {
        const std::vector<std::size_t> single = {r};
        EXPECT_EQ(_neighbours(z, single, 9)[0], together[r]) << r;
    }
}

// More passes than one stretch of the search holds, on a coarse grid so that equal distances
// straddle the stretches: the lists are those of ordering every pass by distance, then position.
TEST(Neighbours, LongInputSpaceMatchesAFullOrdering) {
    hv::ml::Rng rng(9);
    Matrix z = Matrix::zeros(150000, 2);
    for (double& v : z.data) v = std::floor(rng.uniform() * 300) / 300;
    const std::vector<std::size_t> rows = {0, 70000, 149999};
    const auto got = _neighbours(z, rows, 25, 3);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::pair<double, std::size_t>> all;
        for (std::size_t i = 0; i < z.rows; ++i) {
            const double d = std::fabs(z(i, 0) - z(rows[r], 0)) + std::fabs(z(i, 1) - z(rows[r], 1));
            if (d >= 1e-12) all.emplace_back(d, i);
        }
        std::sort(all.begin(), all.end());
        std::vector<std::size_t> want;
        for (std::size_t j = 0; j < 25; ++j) want.push_back(all[j].second);
        EXPECT_EQ(got[r], want) << rows[r];
    }
}

TEST(EdgeRetention, Table) {
    struct Case {
        double pick;
        std::vector<double> neighbours;
        double baseline, want;
    } cases[] = {
        {1.5, {1.2, 1.25, 1.3}, 1.0, 50.0},
        {1.2, {1.5}, 1.0, 100.0},
        {1.5, {0.9}, 1.0, 0.0},
        {0.9, {1.1}, 1.0, 100.0},
        {0.9, {0.95}, 1.0, 0.0},
        {1.0, {1.0}, 1.0, 0.0},       // no edge on either side
        {1.5, {}, 1.0, 50.0},         // no neighbours
        {200.0, {50.0, 150.0}, 0.0, 50.0},  // net profit against 0
    };
    for (const Case& c : cases)
        EXPECT_NEAR(edge_retention(c.pick, c.neighbours, c.baseline), c.want, 1e-9) << c.pick;
}

// A profile of two separate groups of settings in one input: group A near 0.1, group B near
// 0.9. Every pass has its own result except where `b_distinct` limits B's.
struct TwoFamilies {
    Matrix z;
    std::vector<double> comp;
    std::vector<std::uint32_t> results;
};

TwoFamilies two_families(std::size_t a_passes, std::size_t b_passes, std::size_t b_distinct,
                         double a_comp, double b_comp) {
    TwoFamilies f;
    f.z = Matrix::zeros(a_passes + b_passes, 1);
    for (std::size_t i = 0; i < a_passes; ++i) {
        f.z(i, 0) = 0.05 + 0.1 * static_cast<double>(i) / a_passes;
        f.comp.push_back(a_comp);
        f.results.push_back(i);
    }
    for (std::size_t i = 0; i < b_passes; ++i) {
        f.z(a_passes + i, 0) = 0.85 + 0.1 * static_cast<double>(i) / b_passes;
        f.comp.push_back(b_comp);
        f.results.push_back(100000 + i % b_distinct);
    }
    return f;
}

TEST(RecommendTestedPass, OnlyBroadFamiliesCanDominate) {
    struct Case {
        std::size_t b_distinct;
        bool b_dominant;
    } cases[] = {{40, false}, {49, false}, {50, true}, {60, true}};
    for (const Case& c : cases) {
        // B scores higher but may not be broad: 100 distinct results in A.
        TwoFamilies f = two_families(100, 60, c.b_distinct, 0.4, 0.8);
        Pick p = recommend_tested_pass(iota_positions(160), f.z, f.comp, f.results);
        EXPECT_EQ(p.info.n_families, 2);
        EXPECT_EQ(p.position >= 100, c.b_dominant) << c.b_distinct;
        EXPECT_EQ(*p.info.family_passes, c.b_dominant ? 60 : 100);
        EXPECT_EQ(p.info.family_distinct, c.b_dominant ? static_cast<long long>(c.b_distinct) : 100);
        EXPECT_EQ(p.info.family_positions.front(), c.b_dominant ? 100u : 0u);
        EXPECT_TRUE(std::is_sorted(p.info.family_positions.begin(), p.info.family_positions.end()));
    }
}

TEST(RecommendTestedPass, PicksTheCentralCandidateWithinTheCompositeBand) {
    // One family (19 passes) in two inputs: x = 0.41 .. 0.59 (centre 0.50, pass 9) and a second
    // input that never varies (scale 0.05; a zero scale would make every distance NaN).
    // Composites are 0.01 .. 0.19, so the band [p50, p90] is [0.10, 0.172]. Pass 9 (centre) scores
    // 0.01 and pass 8 (0.49) scores 0.19: both outside the band, so pass 10 (0.51) is picked.
    std::vector<std::vector<double>> rows;
    std::vector<double> comp;
    std::vector<std::uint32_t> results;
    for (int i = 0; i < 19; ++i) {
        rows.push_back({0.5 + 0.01 * (i - 9), 0.3});
        comp.push_back(0.01 * (i + 1));
        results.push_back(i);
    }
    std::swap(comp[9], comp[0]);
    std::swap(comp[8], comp[18]);
    Matrix z = points(rows);
    Pick p = recommend_tested_pass(iota_positions(19), z, comp, results, {.k = 5});
    EXPECT_EQ(p.position, 10u);
    EXPECT_EQ(p.info.n_families, 1);
    EXPECT_EQ(p.info.neighbours, (std::vector<std::size_t>{9, 11, 8, 12, 7}));
}

TEST(RecommendTestedPass, WeightsDecideWhichInputMatters) {
    // Candidates differ from the centre in one input each; the heavier input decides.
    Matrix z = points({{0.5, 0.5}, {0.6, 0.5}, {0.5, 0.62}, {0.4, 0.38}, {0.5, 0.5}});
    std::vector<double> comp = {0.1, 0.5, 0.5, 0.5, 0.9};
    std::vector<std::uint32_t> results = {1, 2, 3, 4, 5};
    const std::vector<std::size_t> pos = {1, 2, 3};
    // Family of 3 passes (below 20: one family); centre (0.5, 0.5); IQR 0.1 and 0.12, so each of
    // passes 1 and 2 is one scale away in one input.
    Pick heavy_second = recommend_tested_pass(pos, z, comp, results, {.weights = {1.0, 3.0}});
    Pick heavy_first = recommend_tested_pass(pos, z, comp, results, {.weights = {3.0, 1.0}});
    EXPECT_EQ(heavy_second.position, 1u);
    EXPECT_EQ(heavy_first.position, 2u);
}

TEST(RecommendTestedPass, EquallyCentralCandidatesGoToTheLowerPosition) {
    // Centre 0.5; positions 1 and 2 lie exactly 0.125 either side of it.
    Matrix z = points({{0.25}, {0.625}, {0.375}, {0.75}});
    std::vector<double> comp = {0.5, 0.5, 0.5, 0.5};
    std::vector<std::uint32_t> results = {1, 2, 3, 4};
    EXPECT_EQ(recommend_tested_pass(iota_positions(4), z, comp, results).position, 1u);
}

TEST(RecommendTestedPass, SinglePassFamilyAndBadArguments) {
    Matrix z = points({{0.1}, {0.9}, {0.5}});
    std::vector<double> comp = {0.2, 0.3, 0.4};
    std::vector<std::uint32_t> results = {1, 2, 3};
    const std::vector<std::size_t> one = {2};
    Pick p = recommend_tested_pass(one, z, comp, results);
    EXPECT_EQ(p.position, 2u);
    EXPECT_EQ(*p.info.family_passes, 1);
    EXPECT_EQ(p.info.family_positions, one);
    EXPECT_EQ(p.info.neighbours.size(), 2u);  // neighbours come from every pass
    EXPECT_THROW(recommend_tested_pass({}, z, comp, results), std::invalid_argument);
    const std::vector<std::size_t> unsorted = {2, 1};
    EXPECT_THROW(recommend_tested_pass(unsorted, z, comp, results), std::invalid_argument);
    EXPECT_THROW(recommend_tested_pass(one, z, comp, results, {.weights = {1.0, 2.0}}),
                 std::invalid_argument);
}

}  // namespace

namespace {

TEST(RecommendTestedPass, RepeatableAndIndependentOfThreadCount) {
    // 2500 passes in three inputs: three overlapping groups of settings, composite rising
    // towards one corner, results repeating every 7 passes within a group.
    hv::ml::Rng rng(9);
    Matrix z = Matrix::zeros(2500, 3);
    std::vector<double> comp(2500);
    std::vector<std::uint32_t> results(2500);
    for (std::size_t i = 0; i < 2500; ++i) {
        const double centre = 0.2 + 0.3 * static_cast<double>(i % 3);
        for (std::size_t c = 0; c < 3; ++c) z(i, c) = std::clamp(centre + 0.3 * (rng.uniform() - 0.5), 0.0, 1.0);
        comp[i] = (z(i, 0) + z(i, 1) + rng.uniform()) / 3.0;
        results[i] = (i % 3) * 1000 + (i / 3) % 7 + static_cast<std::uint32_t>(10 * std::floor(comp[i] * 20));
    }
    std::vector<std::size_t> pos;
    for (std::size_t i = 0; i < 2500; i += 2) pos.push_back(i);
    Pick one = recommend_tested_pass(pos, z, comp, results, {.threads = 1});
    Pick all = recommend_tested_pass(pos, z, comp, results, {.threads = 0});
    Pick again = recommend_tested_pass(pos, z, comp, results);
    for (const Pick* p : {&all, &again}) {
        EXPECT_EQ(p->position, one.position);
        EXPECT_EQ(p->info.n_families, one.info.n_families);
        EXPECT_EQ(p->info.family_passes, one.info.family_passes);
        EXPECT_EQ(p->info.family_distinct, one.info.family_distinct);
        EXPECT_EQ(p->info.family_positions, one.info.family_positions);
        EXPECT_EQ(p->info.neighbours, one.info.neighbours);
    }
    EXPECT_EQ(one.info.neighbours.size(), 25u);
    EXPECT_TRUE(std::binary_search(one.info.family_positions.begin(), one.info.family_positions.end(),
                                   one.position));
}

}  // namespace

namespace {

// Eleven passes (one family) on x = 0.0 .. 1.0; pass 5 sits at the centre. Composites are
// 0.01 .. 0.11, so the band runs from the median 0.06 to the 90th percentile 0.10, both values
// that passes hold. Pass 5 is the pick exactly when both ends of the band are included.
TEST(RecommendTestedPass, TheCompositeBandIncludesBothEnds) {
    for (double centre_comp : {0.06, 0.10}) {
        std::vector<std::vector<double>> rows;
        std::vector<double> comp = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.10, 0.11};
        std::vector<std::uint32_t> results;
        for (int i = 0; i < 11; ++i) {
            rows.push_back({0.1 * i});
            results.push_back(static_cast<std::uint32_t>(i));
        }
        // Give pass 5 the band's end and the pass that held it pass 5's old value.
        const auto held = static_cast<std::size_t>(std::find(comp.begin(), comp.end(), centre_comp) - comp.begin());
        std::swap(comp[5], comp[held]);
        Pick p = recommend_tested_pass(iota_positions(11), points(rows), comp, results);
        EXPECT_EQ(p.position, 5u) << centre_comp;
    }
}

// A column whose interquartile range is zero is measured in steps of 0.05. Pass 5 is central
// in x and off the common y = 0.5 by `dy`; pass 6 is 0.06 off in x, where the IQR is 0.5, so it
// is 0.12 away. With dy = 0.005 pass 5 is 0.1 away and wins; with dy = 0.007 it is 0.14 away.
TEST(RecommendTestedPass, AColumnWithoutSpreadUsesAScaleOfFiveHundredths) {
    const double x[] = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.56, 0.7, 0.8, 0.9, 1.0};
    for (const auto& [dy, want] : {std::pair{0.005, 5u}, std::pair{0.007, 6u}}) {
        std::vector<std::vector<double>> rows;
        for (int i = 0; i < 11; ++i) rows.push_back({x[i], i == 5 ? 0.5 + dy : 0.5});
        std::vector<double> comp(11, 0.5);
        std::vector<std::uint32_t> results(11);
        std::iota(results.begin(), results.end(), std::uint32_t{0});
        EXPECT_EQ(recommend_tested_pass(iota_positions(11), points(rows), comp, results).position, want) << dy;
    }
}

// Two separate groups of settings with the same number of distinct results and the same median
// composite: the family with the lower label dominates.
TEST(RecommendTestedPass, EqualFamiliesGoToTheLowerLabel) {
    TwoFamilies f = two_families(30, 30, 30, 0.5, 0.5);
    const auto labels = parameter_families(f.z);
    ASSERT_NE(labels.front(), labels.back());
    Pick p = recommend_tested_pass(iota_positions(60), f.z, f.comp, f.results);
    ASSERT_EQ(p.info.n_families, 2);
    const int dominant = std::min(labels.front(), labels.back());
    EXPECT_EQ(labels[p.position], dominant);
    EXPECT_EQ(labels[p.info.family_positions.front()], dominant);
    EXPECT_EQ(p.info.family_positions.size(), 30u);
}

}  // namespace
