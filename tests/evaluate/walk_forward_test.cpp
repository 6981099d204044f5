// Whether the in-sample ranking carries over, measured from a forward-tested optimisation and
// from two runs of one grid joined by their inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/format.hpp"
#include "evaluate/analysis.hpp"
#include "evaluate/forward_export_fixture.hpp"
#include "ml/rng.hpp"

namespace hv::evaluate {
namespace {

using testing::forward_export;
using testing::grid_csv;

TEST(WalkForwardAnalysis, ForwardTestedOptimisationReportsAReversedRanking) {
    const std::string xml = forward_export(80);
    const Analysis a = analyze({.bytes = xml, .filename = "forward.xml"});
    ASSERT_TRUE(a.result.ok) << a.result.error.value_or("");
    // The two result columns of a forward-tested export hold scores, so they must not be taken for
    // optimised inputs and given a recommended value.
    for (const auto& p : a.result.params) {
        EXPECT_NE(p.name, "Back Result");
        EXPECT_NE(p.name, "Forward Result");
    }
    // Has to be fatal, because the lines below dereference the optional.
    ASSERT_TRUE(a.walk_forward);
    EXPECT_EQ(a.walk_forward->source, oos::WF_FORWARD_COLUMNS);
    EXPECT_EQ(a.walk_forward->n_passes, 80);
    EXPECT_EQ(a.walk_forward->verdict, oos::WF_REVERSES);
    // A clearly negative rank correlation means that the passes ranked best in-sample tend to rank
    // low in the forward period, which is what the reversed verdict states.
    EXPECT_LT(*a.walk_forward->spearman, -0.5);
    EXPECT_TRUE(a.walk_forward->recommended_oos_rank.has_value());
    const bool warned = std::any_of(a.result.warnings.begin(), a.result.warnings.end(),
                                    [](const std::string& w) { return w.find("reversed") != std::string::npos; });
    EXPECT_TRUE(warned);
    const core::Json j = public_dict(a);
    // The walk-forward block has to be the last key of the public dictionary; a key placed after
    // it fails here.
    EXPECT_EQ(std::prev(j.end()).key(), "walk_forward");
}

TEST(WalkForwardAnalysis, TwoRunsOfOneGridJoinByInputs) {
    std::vector<std::pair<int, double>> grid;
    for (int period = 5; period <= 50; period += 5)
        for (double factor : {1.5, 2.0, 2.5, 3.0, 3.5}) grid.emplace_back(period, factor);
    // The fixed seed makes both score lists repeatable. Each pass draws one uniform and then one
    // normal number, so reordering the draws changes all the data.
    ml::Rng rng(9);
    std::vector<double> is_score, oos_score;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        is_score.push_back(10 * rng.uniform());
        // The noise has a standard deviation of 0.8 against scores spread over 0 to 10, so the
        // ranking largely survives and the verdict has to be that it carries over.
        oos_score.push_back(is_score.back() + 0.8 * rng.normal());
    }
    const std::string is_csv = grid_csv(grid, is_score);
    // The later run: rows reversed, the first two passes missing, one extra pass.
    std::vector<std::pair<int, double>> later(grid.rbegin(), grid.rend() - 2);
    // Cut exactly like the grid above, so each score stays with its own inputs.
    std::vector<double> later_score(oos_score.rbegin(), oos_score.rend() - 2);
    later.emplace_back(99, 9.0);
    later_score.push_back(5.0);
    const std::string oos_csv = grid_csv(later, later_score);

    const Analysis a = analyze({.bytes = is_csv,
                                .filename = "is.csv",
                                .oos = OosUpload{.bytes = oos_csv, .filename = "later.csv"}});
    ASSERT_TRUE(a.result.ok) << a.result.error.value_or("");
    ASSERT_TRUE(a.walk_forward);
    const oos::WalkForward& w = *a.walk_forward;
    EXPECT_EQ(w.source, oos::WF_JOINED_EXPORTS);
    // The grid has 10 periods x 5 factors = 50 passes. The later run lacks two of them, so 48 join
    // and 2 in-sample passes stay unmatched; its extra pass (99, 9.0) is the one unmatched row on
    // the other side. Because the rows are reversed, a join by position would pair the wrong
    // passes.
    EXPECT_EQ(w.n_passes, 48);
    EXPECT_EQ(w.is_unmatched, 2);
    EXPECT_EQ(w.oos_unmatched, 1);
    EXPECT_EQ(w.verdict, oos::WF_CARRIES_OVER);
    // With no metric requested, the ranking uses a composite; the second request below names one
    // metric instead.
    EXPECT_NE(w.measure.find("composite of"), std::string::npos);

    AnalysisRequest by_metric{.bytes = is_csv,
                              .filename = "is.csv",
                              .oos = OosUpload{.bytes = oos_csv, .filename = "later.csv"},
                              .walk_forward_metric = "net_profit"};
    const Analysis b = analyze(by_metric);
    ASSERT_TRUE(b.walk_forward);
    EXPECT_EQ(b.walk_forward->measure, "Net profit");
    // The choice of metric changes what is ranked, not which rows join.
    EXPECT_EQ(b.walk_forward->n_passes, 48);
}

TEST(WalkForwardAnalysis, AbsentForAnOrdinaryExportOrASingleRun) {
    std::vector<std::pair<int, double>> grid;
    std::vector<double> score;
    for (int i = 0; i < 30; ++i) grid.emplace_back(5 + i, 1.5), score.push_back(i % 10);
    const std::string is_csv = grid_csv(grid, score);
    const Analysis alone = analyze({.bytes = is_csv, .filename = "is.csv"});
    ASSERT_TRUE(alone.result.ok);
    EXPECT_FALSE(alone.walk_forward);
    // The key is left out altogether, not written as null.
    EXPECT_FALSE(public_dict(alone).contains("walk_forward"));

    // One result row without any input column, so there is nothing to join to the grid. The upload
    // must then yield no walk-forward block instead of an empty one.
    const std::string single = "Profit Factor,Net Profit,Trades\n1.3,420,37\n";
    const Analysis one = analyze({.bytes = is_csv,
                                  .filename = "is.csv",
                                  .oos = OosUpload{.bytes = single, .filename = "run.csv"}});
    EXPECT_FALSE(one.walk_forward);
}

}  // namespace
}  // namespace hv::evaluate
