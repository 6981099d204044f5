/*
 * Checks how compare_oos sets a strategy's in-sample metrics against its out-of-sample ones, and
 * how public_dict turns the result into JSON. Each test builds two small Metrics maps, passes them
 * in that order, and reads the Comparison that comes back: verdict level, efficiency and its
 * basis, headline, table rows and drawdown flag. Several cases sit exactly on a limit, or just
 * beside it, to pin which side the limit belongs to. The tests share no state, so they can run in
 * any order.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oos/compare.hpp"

namespace hv::oos {
namespace {

// One row of the verdict table. The cases fill it by position, so moving a field or adding one in
// the middle shifts the meaning of the values after it.
struct VerdictCase {
    const char* what;
    Metrics is, oos;
    std::string level;
    // Efficiency in percent, as rounded for display. It is absent when no ratio can be formed, and
    // the basis is then the empty string.
    std::optional<double> wfe;
    std::string basis;
    // Independent of the level: an out-of-sample profit factor of 0.95 with a net profit of 200 is
    // overfit and still counts as profitable, while a profit factor of exactly 1.0 or a net profit
    // of 0.0 does not.
    bool profitable;
};

TEST(CompareOos, VerdictsAndEfficiency) {
    // Per-trade expectancy is net profit over trades: 500 / 20 = 25 against 90 / 5 = 18 gives 18 /
    // 25 = 72 %. The profit-factor edge is the part above 1: (1.3 - 1) / (2.0 - 1) = 30 %.
    // Expectancy is preferred, and the edge steps in when the in-sample expectancy is zero and
    // cannot be divided by.
    const std::vector<VerdictCase> cases = {
        {"per-trade expectancy 25 -> 18", {{"net_profit", 500}, {"trades", 20}},
         {{"net_profit", 90}, {"trades", 5}}, "robust", 72, "per-trade expectancy", true},
        {"profit-factor edge 1.0 -> 0.3", {{"profit_factor", 2.0}}, {{"profit_factor", 1.3}},
         "weak", 30, "profit-factor edge", true},
        {"a losing profit factor is overfit whatever the efficiency",
         {{"net_profit", 100}, {"trades", 10}},
         {{"profit_factor", 0.95}, {"net_profit", 200}, {"trades", 10}}, "overfit", 200,
         "per-trade expectancy", true},
        {"a profit factor of exactly 1 is overfit", {{"profit_factor", 1.5}},
         {{"profit_factor", 1.0}}, "overfit", 0, "profit-factor edge", false},
        {"no net profit is overfit", {{"profit_factor", 1.5}}, {{"net_profit", 0.0}}, "overfit",
         std::nullopt, "", false},
        {"nothing shared", {}, {{"profit_factor", 1.2}}, "unknown", std::nullopt, "", true},
        {"nothing at all", {}, {}, "unknown", std::nullopt, "", false},
        {"in-sample profit factor at most 1 gives no edge", {{"profit_factor", 1.0}},
         {{"profit_factor", 1.4}}, "unknown", std::nullopt, "", true},
        {"zero in-sample expectancy falls back to the profit factors",
         {{"net_profit", 0.0}, {"trades", 10}, {"profit_factor", 1.5}},
         {{"net_profit", 50}, {"trades", 10}, {"profit_factor", 1.25}}, "caution", 50,
         "profit-factor edge", true},
        {"exactly 70 is robust", {{"net_profit", 1000}, {"trades", 1}},
         {{"net_profit", 700}, {"trades", 1}}, "robust", 70, "per-trade expectancy", true},
        {"69.6 shows as 70 but is caution", {{"net_profit", 1000}, {"trades", 1}},
         {{"net_profit", 696}, {"trades", 1}}, "caution", 70, "per-trade expectancy", true},
        {"exactly 40 is caution", {{"net_profit", 1000}, {"trades", 1}},
         {{"net_profit", 400}, {"trades", 1}}, "caution", 40, "per-trade expectancy", true},
        {"39.6 is weak", {{"net_profit", 1000}, {"trades", 1}},
         {{"net_profit", 396}, {"trades", 1}}, "weak", 40, "per-trade expectancy", true},
        {"zero out-of-sample trades leave no expectancy", {{"net_profit", 100}, {"trades", 10}},
         {{"net_profit", 30}, {"trades", 0}}, "unknown", std::nullopt, "", true},
    };
    for (const auto& c : cases) {
        const Comparison r = compare_oos(c.is, c.oos);
        // The level follows the unrounded ratio: 69.6 is shown as 70 but stays below the robust
        // limit, and 39.6 is shown as 40 but is weak.
        EXPECT_EQ(r.level, c.level) << c.what;
        EXPECT_EQ(r.wfe, c.wfe) << c.what;
        EXPECT_EQ(r.wfe_basis, c.basis) << c.what;
        EXPECT_EQ(r.oos_profitable, c.profitable) << c.what;
    }
}

TEST(CompareOos, Headlines) {
    // An out-of-sample profit factor below 1 settles the verdict alone, so an empty in-sample side
    // does not turn it into "unknown".
    EXPECT_EQ(compare_oos({}, {{"profit_factor", 0.9}}).headline,
              "The edge did not survive out-of-sample.");
    EXPECT_EQ(compare_oos({}, {{"profit_factor", 1.2}}).headline,
              "Out-of-sample stayed profitable, but there aren't enough shared metrics to score "
              "efficiency.");
    // Nothing shows a profit: the headline does not say it stayed profitable.
    for (const Metrics& oos : {Metrics{}, Metrics{{"sharpe", 1.4}, {"drawdown", 6.0}}}) {
        // In the second round both sides have a Sharpe ratio, yet the level stays unknown: a
        // shared metric helps only if an efficiency can be formed from it.
        const Comparison c = compare_oos({{"profit_factor", 2.0}, {"sharpe", 1.1}}, oos);
        EXPECT_EQ(c.level, "unknown");
        EXPECT_FALSE(c.oos_profitable);
        EXPECT_EQ(c.headline,
                  "The out-of-sample file shows no profit factor or net profit, so there is no "
                  "telling whether the edge survived.");
    }
    // The edge kept is 0.8 / 1.0 = 80 % here, then 50 % and 10 % below, one value for each band:
    // robust, caution and weak.
    EXPECT_EQ(compare_oos({{"profit_factor", 2.0}}, {{"profit_factor", 1.8}}).headline,
              "The edge holds up out-of-sample.");
    EXPECT_EQ(compare_oos({{"profit_factor", 2.0}}, {{"profit_factor", 1.5}}).headline,
              "The edge partly holds — expect weaker live results than the backtest.");
    EXPECT_EQ(compare_oos({{"profit_factor", 2.0}}, {{"profit_factor", 1.1}}).headline,
              "Weak — most of the apparent edge was in-sample.");
}

TEST(CompareOos, MetricTableWithExpectancySecond) {
    const Comparison c = compare_oos({{"net_profit", 500}, {"trades", 20}, {"recovery_factor", 3}},
                                     {{"net_profit", 90}, {"trades", 5}});
    // Three rows from three in-sample metrics: expectancy is added, and recovery_factor gets no
    // row.
    ASSERT_EQ(c.rows.size(), 3u);
    EXPECT_EQ(c.rows[0].key, "trades");
    EXPECT_EQ(c.rows[0].label, "Trades");
    // Expectancy goes in after the first row, whichever metric that is; here it separates trades
    // from net_profit.
    EXPECT_EQ(c.rows[1].key, "expectancy");
    EXPECT_EQ(c.rows[1].label, "Expectancy / trade");
    EXPECT_EQ(c.rows[1].is, 25.0);
    EXPECT_EQ(c.rows[1].oos, 18.0);
    EXPECT_EQ(c.rows[2].key, "net_profit");
}

TEST(CompareOos, MetricTableOrderRoundingAndAbsentSides) {
    const Comparison c = compare_oos(
        {{"profit_factor", 1.23456}, {"drawdown", 8.0}, {"trades", 3}, {"net_profit", 1.0}},
        {{"sharpe", 0.98765}, {"drawdown", 12.0004}});
    // A fatal check, because the lines below index the rows directly.
    ASSERT_EQ(c.rows.size(), 6u);
    const std::vector<std::string> keys = {"profit_factor", "expectancy", "sharpe",
                                           "drawdown",      "trades",     "net_profit"};
    // The order belongs to the table and not to the input: net_profit comes last and sharpe, known
    // on one side only, comes before drawdown.
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(c.rows[i].key, keys[i]);
    // Metrics are rounded to 3 decimals, expectancy to 2. The comparison is exact, so an unrounded
    // 1.23456 would fail.
    EXPECT_EQ(c.rows[0].is, 1.235);
    EXPECT_EQ(c.rows[0].oos, std::nullopt);
    EXPECT_EQ(c.rows[1].is, 0.33);  // 1 / 3 to 2 decimals
    // Expectancy needs both net profit and trades on the same side, and the out-of-sample map has
    // neither.
    EXPECT_EQ(c.rows[1].oos, std::nullopt);
    EXPECT_EQ(c.rows[2].is, std::nullopt);
    EXPECT_EQ(c.rows[2].oos, 0.988);
    EXPECT_EQ(c.rows[3].oos, 12.0);
    EXPECT_EQ(c.rows[2].label, "Sharpe ratio");
    EXPECT_EQ(c.rows[3].label, "Max drawdown %");
}

TEST(CompareOos, ExpectancyFromOneSideOnly) {
    // 10 / 4 = 2.5 on the out-of-sample side is enough for an expectancy row; the other side stays
    // empty.
    const Comparison c = compare_oos({}, {{"net_profit", 10}, {"trades", 4}});
    ASSERT_EQ(c.rows.size(), 3u);
    EXPECT_EQ(c.rows[0].key, "trades");
    EXPECT_EQ(c.rows[1].key, "expectancy");
    EXPECT_EQ(c.rows[1].is, std::nullopt);
    EXPECT_EQ(c.rows[1].oos, 2.5);
}

TEST(CompareOos, DrawdownFlag) {
    struct Case {
        std::optional<double> is, oos;
        bool flag;
    };
    // From 8.0, a rise to 12.0 is exactly 1.5 times and is not flagged, while 12.5 is. A zero
    // in-sample drawdown gives no ratio, and a missing side gives no flag.
    const std::vector<Case> cases = {
        {8.0, 12.5, true}, {8.0, 12.0, false}, {0.0, 5.0, false},
        {8.0, std::nullopt, false}, {std::nullopt, 30.0, false},
    };
    for (const auto& c : cases) {
        Metrics is, oos;
        if (c.is) is["drawdown"] = *c.is;
        if (c.oos) oos["drawdown"] = *c.oos;
        EXPECT_EQ(compare_oos(is, oos).dd_flag, c.flag)
            << c.is.value_or(-1) << " vs " << c.oos.value_or(-1);
    }
}

TEST(CompareOos, InfiniteMetricLeavesNoEfficiency) {
    // An infinite profit factor would make the efficiency infinite too, so neither a number nor a
    // basis may be reported.
    const Comparison c = compare_oos({{"profit_factor", 2.0}},
                                     {{"profit_factor", std::numeric_limits<double>::infinity()}});
    EXPECT_EQ(c.level, "unknown");
    EXPECT_FALSE(c.wfe);
    EXPECT_EQ(c.wfe_basis, "");
}

TEST(CompareOos, PublicDictKeysAndValues) {
    const Json j = public_dict(compare_oos({{"net_profit", 500}, {"trades", 20}},
                                           {{"net_profit", 90}, {"trades", 5}}, 7, true));
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // Compares the keys as a sequence, so their order is part of what is checked.
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "headline", "wfe", "wfe_basis",
                                              "oos_profitable", "rows", "dd_flag", "n_rows",
                                              "matched_point"}));
    // The efficiency is written as a whole number, while the row values further down keep their
    // decimal point (25.0).
    EXPECT_EQ(j["wfe"].dump(), "72");
    EXPECT_EQ(j["n_rows"], 7);
    EXPECT_EQ(j["matched_point"], true);
    EXPECT_EQ(j["rows"][1].dump(),
              R"({"label":"Expectancy / trade","key":"expectancy","is":25.0,"oos":18.0})");
    const Json none = public_dict(compare_oos({}, {{"profit_factor", 1.2}}));
    EXPECT_TRUE(none["wfe"].is_null());
    EXPECT_TRUE(none["rows"][0]["is"].is_null());
    // The row count and the matched flag fall back to 1 and false when the caller leaves them out.
    EXPECT_EQ(none["n_rows"], 1);
    EXPECT_EQ(none["matched_point"], false);
}

}  // namespace
}  // namespace hv::oos
