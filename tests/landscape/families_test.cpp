/*
 * Checks how passes are split into families by their input settings. best_family_count is tested
 * alone on hand-written silhouettes, and parameter_families on point sets whose grouping is known
 * beforehand, mostly made by blobs. Split results are judged by the number of distinct labels and
 * by which rows share one, so those tests do not depend on how families are numbered; the
 * one-family cases do expect label 0.
 */
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "landscape/families.hpp"
#include "ml/rng.hpp"

namespace {

using namespace hv::landscape;
using hv::ml::Matrix;

// `per_centre` points around each centre (2-D), jittered by `spread`.
Matrix blobs(const std::vector<std::pair<double, double>>& centres, std::size_t per_centre,
             double spread, std::uint64_t seed = 5) {
    hv::ml::Rng rng(seed);
    // Rows are filled centre by centre, so centre b owns rows b * per_centre onwards. The check
    // that rows of one blob share a label relies on this layout.
    Matrix m = Matrix::zeros(centres.size() * per_centre, 2);
    std::size_t r = 0;
    for (const auto& [x, y] : centres)
        for (std::size_t i = 0; i < per_centre; ++i, ++r) {
            m(r, 0) = x + spread * (rng.uniform() - 0.5);
            m(r, 1) = y + spread * (rng.uniform() - 0.5);
        }
    return m;
}

std::size_t families_in(const std::vector<int>& labels) {
    return std::set<int>(labels.begin(), labels.end()).size();
}

TEST(FamilyCount, HighestSilhouetteAboveTheBarWinsAndTiesKeepTheSmallerK) {
    using S = std::optional<double>;
    // Entry i holds the silhouette for k = i + 2, so {0.50, 0.40, 0.70} peaks at index 2 and gives
    // k = 4. The answer 1 means no split.
    struct Case {
        std::vector<S> silhouettes;
        int k;
    } cases[] = {
        {{0.35, 0.35, 0.35}, 1},          // exactly the bar does not split
        {{0.3500001, 0.2, 0.1}, 2},
        {{0.50, 0.60, 0.60}, 3},          // equal silhouettes keep the smaller k
        {{0.50, 0.40, 0.70}, 4},
        {{0.80, 0.80, 0.80}, 2},
        {{std::nullopt, 0.40, std::nullopt}, 3},  // a skipped k takes no part
        {{std::nullopt, std::nullopt, std::nullopt}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(best_family_count(c.silhouettes), c.k);
}

TEST(ParameterFamilies, SmallOrFlatProfilesAreOneFamily) {
    Matrix nineteen = blobs({{0.1, 0.1}, {0.9, 0.9}}, 10, 0.01);
    // The row count and the storage must shrink together: 19 rows of 2 values are 38. The points
    // still form two clear groups, so only the small row count can explain a single family.
    nineteen.rows = 19;
    nineteen.data.resize(38);
    EXPECT_EQ(parameter_families(nineteen), std::vector<int>(19, 0));

    Matrix one_point = Matrix::zeros(50, 3);
    // Fifty rows are well above the size tried before, so here it is the lack of any spread that
    // must give one family.
    for (double& v : one_point.data) v = 0.4;
    EXPECT_EQ(parameter_families(one_point), std::vector<int>(50, 0));
}

TEST(ParameterFamilies, FewerDistinctPointsThanClustersStillSplit) {
    // 30 passes on only two points of the input space: k = 3 and 4 cannot find more groups.
    Matrix m = Matrix::zeros(30, 2);
    // Rows 0 to 14 stay at (0, 0) and rows 15 to 29 move to (1, 1), so the first and last row must
    // end in different families.
    for (std::size_t r = 15; r < 30; ++r) m(r, 0) = m(r, 1) = 1.0;
    auto labels = parameter_families(m);
    EXPECT_EQ(families_in(labels), 2u);
    EXPECT_NE(labels[0], labels[29]);
}

TEST(ParameterFamilies, SeparateGroupsOfSettingsAreFound) {
    struct Case {
        std::vector<std::pair<double, double>> centres;
        std::size_t families;
    } cases[] = {
        {{{0.1, 0.1}, {0.9, 0.9}}, 2},
        {{{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}}, 3},
        {{{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}}, 4},
    };
    for (const Case& c : cases) {
        // The jitter factor of 0.05 is small against the 0.8 between the nearest centres, so the
        // blobs cannot be confused.
        Matrix m = blobs(c.centres, 30, 0.05);
        auto labels = parameter_families(m);
        EXPECT_EQ(families_in(labels), c.families);
        // Rows of one blob share a label.
        for (std::size_t b = 0; b < c.centres.size(); ++b)
            for (std::size_t i = 1; i < 30; ++i) EXPECT_EQ(labels[b * 30 + i], labels[b * 30]);
    }
}

TEST(ParameterFamilies, RepeatableAndIndependentOfThreadCount) {
    Matrix m = blobs({{0.2, 0.3}, {0.7, 0.6}, {0.4, 0.9}}, 900, 0.5);  // overlapping, > 2000 rows
    // The labels are compared exactly, numbering included, not just the grouping.
    auto one = parameter_families(m, {.seed = 42, .threads = 1});
    auto all = parameter_families(m, {.seed = 42, .threads = 0});
    EXPECT_EQ(one, all);
    // Also pins the default options to the same result as seed 42.
    EXPECT_EQ(parameter_families(m), all);
}

}  // namespace
