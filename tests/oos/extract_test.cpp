/*
 * Checks how extract_oos_metrics turns the text of a results file into one set of metrics. A table
 * of passes is first narrowed to the rows that fit the recommended inputs, then each metric
 * becomes the median of its column over the remaining rows. A label/value report is searched for
 * known labels instead and counts as one run. The tests also pin how drawdown is brought to
 * percent, and what the result holds when inputs, columns or the file itself cannot be used.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oos/extract.hpp"

namespace hv::oos {
namespace {

// Recomputes the expected value apart from the tested code. Takes its copy by value because it
// sorts it, and needs at least one element: an empty vector would make m - 1 wrap around.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

// A full optimisation over the out-of-sample period: 300 passes over Period 5..24 and
// 15 Factor values, with metrics that depend on the pass number.
struct Optimisation {
    // The file text and the vectors are filled together, so index i in each vector is the data row
    // i of the CSV.
    std::string csv = "Pass,Period,Factor,Profit Factor,Total trades,Net Profit,Max drawdown\n";
    std::vector<double> period, factor, pf, trades, profit, dd;
};

Optimisation optimisation(const std::vector<double>& factors) {
    Optimisation o;
    int pass = 0;
    for (int period = 5; period < 25; ++period) {
        for (double f : factors) {
            ++pass;
            const double pf = 1.0 + (pass % 37) / 40.0;
            // Stays between 0.05 and 0.10, so the column reads as fractions and comes back
            // multiplied by 100.
            const double dd = 0.05 + (pass % 11) / 200.0;  // fractions of the balance
            o.period.push_back(period);
            o.factor.push_back(f);
            o.pf.push_back(pf);
            o.trades.push_back(40 + pass % 23);
            o.profit.push_back(100.0 * pass - 2000.0);
            o.dd.push_back(dd);
            // std::to_string writes six decimals, which is why the tests compare with a tolerance
            // and not exactly.
            o.csv += std::to_string(pass) + "," + std::to_string(period) + "," +
                     std::to_string(f) + "," + std::to_string(pf) + "," +
                     std::to_string(40 + pass % 23) + "," + std::to_string(100.0 * pass - 2000.0) +
                     "," + std::to_string(dd) + "\n";
        }
    }
    return o;
}

// Packed around 1.5 so that the 2 % band, 1.47 to 1.53, has values on both edges and just outside
// them.
const std::vector<double> FACTORS = {1.0, 1.1, 1.2, 1.3, 1.4, 1.46, 1.47, 1.5,
                                     1.53, 1.54, 1.6, 1.7, 1.8, 1.9, 2.0};

TEST(ExtractOos, FullOptimisationNarrowsToTheRecommendedInputs) {
    const Optimisation o = optimisation(FACTORS);
    ASSERT_EQ(o.pf.size(), 300u);
    const Extraction e =
        extract_oos_metrics(o.csv, "oos.csv", Json{{"Period", 14}, {"Factor", 1.5}});
    std::vector<double> pf, dd;
    for (std::size_t i = 0; i < o.pf.size(); ++i) {
        // The small slack keeps 1.47 and 1.53 inside although 1.5 plus or minus 2 % is not exact
        // in binary.
        if (o.period[i] == 14 && o.factor[i] >= 1.47 - 1e-12 && o.factor[i] <= 1.53 + 1e-12) {
            pf.push_back(o.pf[i]);
            dd.push_back(o.dd[i]);
        }
    }
    ASSERT_EQ(pf.size(), 3u);  // 1.47, 1.5 and 1.53; 1.46 and 1.54 lie outside 2 %
    EXPECT_TRUE(e.matched_point);
    EXPECT_EQ(e.n_rows, 3);
    ASSERT_TRUE(e.metrics);
    // The rows are passes 142 to 144, with profit factors 1.775, 1.8 and 1.825, so the median is
    // 1.8.
    EXPECT_NEAR(e.metrics->at("profit_factor"), median(pf), 1e-6);
    // Each metric has its own median: drawdowns 0.10, 0.05 and 0.055 give 5.5 %, from pass 144,
    // while the profit factor comes from pass 143.
    EXPECT_NEAR(e.metrics->at("drawdown"), median(dd) * 100.0, 1e-4);
    EXPECT_EQ(e.metrics->count("recovery_factor"), 0u);
}

TEST(ExtractOos, AnInputNoRowMatchesIsIgnored) {
    // None of these factors lies within 2 % of 1.5, so Factor is dropped and Period alone does the
    // narrowing.
    const Optimisation o = optimisation({1.0, 1.2, 1.8, 2.0});
    std::vector<double> profit;
    for (std::size_t i = 0; i < o.profit.size(); ++i)
        if (o.period[i] == 14) profit.push_back(o.profit[i]);
    const Extraction e =
        extract_oos_metrics(o.csv, "oos.csv", Json{{"Period", 14}, {"Factor", 1.5}});
    EXPECT_TRUE(e.matched_point);
    EXPECT_EQ(e.n_rows, 4);
    ASSERT_TRUE(e.metrics);
    // Passes 37 to 40 have Period 14, with profits of 1700 to 2000; the median is 1850.
    EXPECT_NEAR(e.metrics->at("net_profit"), median(profit), 1e-6);
}

TEST(ExtractOos, WholeValuesMatchByRoundingHalvesToEven) {
    // Rounding halves away from zero would send 14.5 to 15 and leave two rows instead of three.
    const std::string csv =
        "Period,Profit Factor\n13.5,1.1\n14.4,1.2\n14.5,1.3\n15.0,1.4\n12,1.5\n";
    const Extraction e = extract_oos_metrics(csv, "oos.csv", Json{{"Period", 14}});
    // 13.5 and 14.5 both round to 14; 14.4 too
    EXPECT_EQ(e.n_rows, 3);
    EXPECT_TRUE(e.matched_point);
    EXPECT_NEAR(e.metrics->at("profit_factor"), 1.2, 1e-12);
}

TEST(ExtractOos, InputsThatCannotBeUsedAreSkipped) {
    const std::string csv = "Period,Profit Factor\n10,1.1\n14,1.2\n18,1.3\n";
    struct Case {
        const char* what;
        Json recommended;
    };
    const std::vector<Case> cases = {
        {"no inputs", Json::object()},
        {"null", Json(nullptr)},
        {"not a column", Json{{"Length", 14}}},
        {"not a number", Json{{"Period", "abc"}}},
        {"matches every row", Json{{"Period", 14}, {"Profit Factor", 1.2}, {"Nope", 1}}},
    };
    for (const auto& c : cases) {
        const Extraction e = extract_oos_metrics(csv, "oos.csv", c.recommended);
        // This case is told apart by its text. If the text in the table changes without this line,
        // the case falls through to the checks for three unnarrowed rows and fails.
        if (std::string(c.what) == "matches every row") {
            EXPECT_TRUE(e.matched_point) << c.what;  // Period narrows to one row first
            EXPECT_EQ(e.n_rows, 1) << c.what;
            continue;
        }
        EXPECT_FALSE(e.matched_point) << c.what;
        EXPECT_EQ(e.n_rows, 3) << c.what;
        EXPECT_NEAR(e.metrics->at("profit_factor"), 1.2, 1e-12) << c.what;
    }
    // A number written as text is read as a number.
    EXPECT_EQ(extract_oos_metrics(csv, "oos.csv", Json{{"Period", "18"}}).n_rows, 1);
}

TEST(ExtractOos, InputsThatExcludeEachOtherLeaveAllRows) {
    const std::string csv = "Period,Factor,Profit Factor\n10,1.0,1.1\n14,2.0,1.2\n18,3.0,1.3\n";
    // Each input fits one row by itself, so neither is dropped, but no row fits both. The
    // narrowing is then given up as a whole.
    const Extraction e = extract_oos_metrics(csv, "oos.csv", Json{{"Period", 10}, {"Factor", 2.0}});
    EXPECT_FALSE(e.matched_point);
    EXPECT_EQ(e.n_rows, 3);
}

TEST(ExtractOos, SingleRunAndUnnarrowedRows) {
    const Extraction one = extract_oos_metrics("Profit Factor,Trades\n1.3,40\n", "run.csv",
                                               Json{{"Period", 14}});
    EXPECT_FALSE(one.matched_point);
    EXPECT_EQ(one.n_rows, 1);
    EXPECT_NEAR(one.metrics->at("trades"), 40.0, 1e-12);

    // Several rows not narrowed: the median, the mean of the middle pair for an even count,
    // with missing cells left out.
    const Extraction many = extract_oos_metrics(
        "Profit Factor,Trades,Sharpe\n1.0,10,\n2.0,20,0.5\n4.0,30,\n3.0,,\n", "run.csv");
    // The last row counts although it has no trades or Sharpe value. Medians skip empty cells per
    // column: four profit factors, three trade counts, one Sharpe ratio.
    EXPECT_EQ(many.n_rows, 4);
    EXPECT_NEAR(many.metrics->at("profit_factor"), 2.5, 1e-12);
    EXPECT_NEAR(many.metrics->at("trades"), 20.0, 1e-12);
    EXPECT_NEAR(many.metrics->at("sharpe"), 0.5, 1e-12);
}

TEST(ExtractOos, MiddlePairNearTheEndOfTheRangeHasAFiniteMean) {
    const Extraction e =
        extract_oos_metrics("Net Profit,Trades\n1.6e308,10\n1.7e308,20\n", "run.csv");
    // Adding 1.6e308 and 1.7e308 before halving would overflow to infinity, so the mean must be
    // formed another way.
    EXPECT_DOUBLE_EQ(e.metrics->at("net_profit"), 1.65e308);
    EXPECT_DOUBLE_EQ(e.metrics->at("trades"), 15.0);
}

TEST(ExtractOos, DrawdownNormalisedFromTheFile) {
    struct Case {
        // May hold two column names joined by a comma, with two values in cell, since both go
        // straight into the CSV text.
        const char* column;
        const char* cell;
        double dd;
    };
    // Fraction detection only for a column whose name does not say percent; a drawdown in
    // money is not the drawdown at all, so the percent column beside it is taken.
    for (const Case c : {Case{"Max Drawdown", "0.12", 12.0}, Case{"Max Drawdown", "1.4", 140.0},
                         Case{"Max Drawdown", "-9", 9.0}, Case{"Max Drawdown", "7.5", 7.5},
                         Case{"Max_DD_%", "0.334", 0.334}, Case{"Drawdown %", "1.4", 1.4},
                         Case{"max_dd_pct", "-0.5", 0.5},
                         Case{"Drawdown $,Drawdown %", "250,0.8", 0.8},
                         Case{"Absolute drawdown,Relative DD", "120.5,0.08", 8.0}}) {
        const Extraction e = extract_oos_metrics(
            std::string(c.column) + ",Profit Factor\n" + c.cell + ",1.2\n", "run.csv");
        ASSERT_TRUE(e.metrics) << c.column;
        // Under a plain name, 1.4 is still taken as a fraction and becomes 140, while 7.5 is
        // already a percentage. The sign is dropped, so -9 gives 9.
        EXPECT_NEAR(e.metrics->at("drawdown"), c.dd, 1e-9) << c.column << " " << c.cell;
    }
    // Only a money drawdown: no drawdown is compared.
    const Extraction money = extract_oos_metrics("Drawdown $,Profit Factor\n250,1.2\n", "run.csv");
    ASSERT_TRUE(money.metrics);
    EXPECT_EQ(money.metrics->count("drawdown"), 0u);
}

TEST(ExtractOos, FirstColumnOfAKeyAndNeverExpectedPayoff) {
    const Extraction e = extract_oos_metrics(
        "Profit,Net Profit,Expected Payoff,Lots\n10,99,3.5,0.1\n", "run.csv");
    ASSERT_TRUE(e.metrics);
    // Profit and Net Profit share one key and the first column wins, 10 over 99. Expected Payoff
    // and Lots add no metric.
    EXPECT_EQ(e.metrics->size(), 1u);
    EXPECT_NEAR(e.metrics->at("net_profit"), 10.0, 1e-12);
}

TEST(ExtractOos, LabelAndValueReport) {
    const Extraction e = extract_oos_metrics(
        "Item,Value\nTotal net profit,123.45\nProfit factor,1.42\nMaximal drawdown,0.083\n",
        "report.csv", Json{{"Period", 14}});
    ASSERT_TRUE(e.metrics);
    EXPECT_EQ(e.metrics->size(), 3u);
    EXPECT_NEAR(e.metrics->at("net_profit"), 123.45, 1e-12);
    EXPECT_NEAR(e.metrics->at("profit_factor"), 1.42, 1e-12);
    // The label does not say percent, so 0.083 is taken as a fraction and scaled to 8.3.
    EXPECT_NEAR(e.metrics->at("drawdown"), 8.3, 1e-9);
    EXPECT_EQ(e.n_rows, 1);
    EXPECT_FALSE(e.matched_point);
}

TEST(ExtractOos, ReportDrawdownLabelSaysPercentOrMoney) {
    const Extraction e = extract_oos_metrics(
        "Item,Value\nDrawdown $,512.3\nDrawdown %,0.42\nProfit factor,1.42\n", "report.csv");
    ASSERT_TRUE(e.metrics);
    // The money line comes first but is passed over, and 0.42 is not scaled because its label
    // already says percent.
    EXPECT_NEAR(e.metrics->at("drawdown"), 0.42, 1e-12);
}

TEST(ExtractOos, ReportFirstValueStaysAndLabelsNeedANumberBesideThem) {
    const std::string csv =
        "Strategy report,,,\n"
        "Symbol,EURUSD,Profit factor,n/a\n"  // no number: the label is passed over
        "Period,H1,Profit factor,1.30\n"
        "Total trades,57,PF,2.5\n"           // a second profit factor: the first stays
        "Sharpe,,,Net profit\n";             // a label in the last column has no value
    const Extraction e = extract_oos_metrics(csv, "report.csv");
    ASSERT_TRUE(e.metrics);
    // A label without a number does not use up its key: "n/a" leaves profit_factor open for 1.30,
    // which then keeps out the later 2.5.
    EXPECT_NEAR(e.metrics->at("profit_factor"), 1.30, 1e-12);
    EXPECT_NEAR(e.metrics->at("trades"), 57.0, 1e-12);
    // The next filled cell after Sharpe is another label, not a number, so there is nothing to
    // take.
    EXPECT_EQ(e.metrics->count("sharpe"), 0u);
    EXPECT_EQ(e.metrics->count("net_profit"), 0u);
}

TEST(ExtractOos, ReportSkipsEmptyColumns) {
    const Extraction e =
        extract_oos_metrics("Item,,Value\nProfit factor,,1.7\nTrades,,12\n", "report.csv");
    // The value is found past the empty cell between it and its label.
    ASSERT_TRUE(e.metrics);
    EXPECT_NEAR(e.metrics->at("profit_factor"), 1.7, 1e-12);
    EXPECT_NEAR(e.metrics->at("trades"), 12.0, 1e-12);
}

TEST(ExtractOos, HeaderLineIsNeverSearched) {
    // Without a header line, the first label names a column: the file is a table whose
    // profit-factor column holds no number.
    const Extraction e =
        extract_oos_metrics("Profit factor,1.42\nTotal net profit,123.45\n", "report.csv");
    EXPECT_FALSE(e.metrics);
    EXPECT_EQ(e.n_rows, 1);
}

TEST(ExtractOos, NothingRecognisable) {
    const Extraction none = extract_oos_metrics("a,b\nx,1\ny,2\n", "other.csv");
    EXPECT_FALSE(none.metrics);
    // Two data lines, but the count is 1. A file that cannot be read at all, as below, gives 0.
    EXPECT_EQ(none.n_rows, 1);
    const Extraction unreadable = extract_oos_metrics("not a workbook", "broken.xlsx");
    EXPECT_FALSE(unreadable.metrics);
    EXPECT_EQ(unreadable.n_rows, 0);
    EXPECT_FALSE(unreadable.matched_point);
}

}  // namespace
}  // namespace hv::oos
