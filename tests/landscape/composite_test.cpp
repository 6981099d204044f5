/*
 * Pins the scores of normalised_composite on tables small enough to rank by hand. Each test fills
 * an OwnedTable, composite_of takes the signature over all its columns and scores the passes, and
 * expect_near_all compares pass by pass. Expected values are weighted means of rank / n, where n
 * is the number of distinct results and the best result gets 1.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "landscape/composite.hpp"
#include "landscape/signatures.hpp"

namespace {

using namespace hv::landscape;
using hv::landscape::test::OwnedTable;

std::vector<double> composite_of(const OwnedTable& t) {
    return normalised_composite(t.view(), outcome_signature(t.view(), t.names));
}

// The size check is an ASSERT because it must return before the loop could index past the shorter
// vector.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "pass " << i;
}

TEST(Composite, MeanRanksOfTiesOverDistinctResults) {
    // Three distinct results 1.2, 1.5, 1.5 (differing in trades) and a duplicate of the first:
    // the duplicate is not ranked again and shares the first result's score.
    OwnedTable t;
    // Among the three distinct results 1.2 has rank 1 and the two 1.5 share (2 + 3) / 2 = 2.5,
    // giving 1/3 and 5/6. Ranking all six rows would give 1.2 the value 2.5 / 6 instead.
    t.add("profit_factor", {1.2, 1.5, 1.5, 1.2, 1.2, 1.2});
    // Trades carries no weight here but enters the signature; without it the two 1.5 rows would be
    // one result.
    t.add("trades", {10, 20, 30, 10, 10, 10});
    expect_near_all(composite_of(t), {1.0 / 3, 5.0 / 6, 5.0 / 6, 1.0 / 3, 1.0 / 3, 1.0 / 3});
}

TEST(Composite, SingleWeightedMetricCases) {
    struct Case {
        const char* what;
        OwnedTable table;
        std::vector<double> want;
    };
    auto table = [](std::initializer_list<std::pair<const char*, std::vector<double>>> cols) {
        OwnedTable t;
        for (const auto& [name, values] : cols) t.add(name, values);
        return t;
    };
    std::vector<Case> cases = {
        {"drawdown is ranked low-is-good", table({{"drawdown", {5, 10, 20}}}), {1.0, 2.0 / 3, 1.0 / 3}},
        {"only net profit and trades: rank of net profit",
         table({{"trades", {50, 40, 30}}, {"net_profit", {300, 100, 200}}}), {1.0, 1.0 / 3, 2.0 / 3}},
        {"profit factor with net profit: net profit takes no part",
         table({{"profit_factor", {1.1, 1.3, 1.2}}, {"net_profit", {900, 100, 500}}}),
         {1.0 / 3, 1.0, 2.0 / 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_near_all(composite_of(c.table), c.want);
    }
}

TEST(Composite, MissingWeightedMetricsDropOutAndWeightsRescale) {
    OwnedTable t;
    t.add("profit_factor", {1.1, 1.3, 1.2, 1.4});
    t.add("drawdown", {4, 8, 2, 6});
    // pf ranks 1/4, 3/4, 2/4, 4/4; low-drawdown ranks 3/4, 1/4, 4/4, 2/4.
    std::vector<double> want;
    const double pf[] = {0.25, 0.75, 0.5, 1.0}, dd[] = {0.75, 0.25, 1.0, 0.5};
    // Dividing by the weights present, 0.30 + 0.20, keeps the best possible score at 1. Pass 0
    // gives (0.075 + 0.15) / 0.50 = 0.45.
    for (int i = 0; i < 4; ++i) want.push_back((0.30 * pf[i] + 0.20 * dd[i]) / 0.50);
    expect_near_all(composite_of(t), want);
}

TEST(Composite, AllFourWeightsTogether) {
    OwnedTable t;
    t.add("profit_factor", {1.1, 1.3});
    t.add("recovery_factor", {2.0, 1.0});
    t.add("sharpe", {0.5, 0.9});
    // The lower drawdown ranks higher, so pass 1 gets 1.0 here. The totals are 0.625 and 0.875.
    t.add("drawdown", {10, 5});
    // Pass 0 wins only recovery factor; pass 1 wins the rest.
    expect_near_all(composite_of(t), {0.30 * 0.5 + 0.25 * 1.0 + 0.25 * 0.5 + 0.20 * 0.5,
                                      0.30 * 1.0 + 0.25 * 0.5 + 0.25 * 1.0 + 0.20 * 1.0});
}

}  // namespace
