// The column plan of real exports that traders published (skipped when the samples are absent).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/inspect_columns.hpp"
#include "ingest/readers.hpp"
#include "sample_files.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;

// One export and what its plan must say. The file is looked up under the samples directory, and
// its name is also what inspect_columns receives. In metrics an empty column name means that no
// column may be chosen for that key; in start, end and label an empty text means that none is
// found.
struct SampleCase {
    std::string file;
    long long rows;
    std::map<std::string, std::string> metrics;  // the keys checked
    std::vector<std::string> some_params;        // must be proposed
    std::vector<std::string> some_ignored;       // must be ignored
    std::string start, end, label;
};

// Holds no state of its own; it only ties SampleCase to the parameterized test below.
class Samples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Samples, ProposesThePlan) {
    const SampleCase& c = GetParam();
    const std::string path = (test_files::SAMPLES / c.file).string();
    // The skip leaves the test before the file is read, so an absent sample does not count as a
    // failure.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not present";
    ColumnPlan plan = inspect_columns(test_files::read_bytes(path), c.file);
    ASSERT_TRUE(plan.ok) << plan.error.value_or("");
    EXPECT_EQ(plan.n_rows, c.rows);
    // The map gives access by key instead of by position. Asking it for an absent key yields an
    // empty text, so an expected "" is met both by a key without a column and by a key that is not
    // there; a key left out of the case is not checked.
    std::map<std::string, std::string> got(plan.metrics.begin(), plan.metrics.end());
    for (const auto& [key, column] : c.metrics) EXPECT_EQ(got[key], column) << key;
    // Membership only: a plan may propose or ignore further columns without failing, so a case
    // needs to name just the columns whose treatment matters.
    auto has = [](const std::vector<std::string>& list, const std::string& s) {
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    for (const auto& p : c.some_params) EXPECT_TRUE(has(plan.params, p)) << p;
    for (const auto& i : c.some_ignored) EXPECT_TRUE(has(plan.ignored, i)) << i;
    // The preview length is fixed at four, whatever the size of the export; the smallest sample
    // has 8 rows and the largest 1238.
    EXPECT_EQ(plan.preview.size(), 4u);
    EXPECT_EQ(plan.window_start, c.start);
    EXPECT_EQ(plan.window_end, c.end);
    EXPECT_EQ(plan.window_label, c.label);
}

// Column names of the MetaTrader 5 optimizer export. Unlike the MetaTrader 4 report, it has a
// column for all six metrics, so no entry is empty.
const std::map<std::string, std::string> kMt5Metrics = {{"profit_factor", "Profit Factor"},
                                                        {"recovery_factor", "Recovery Factor"},
                                                        {"sharpe", "Sharpe Ratio"},
                                                        {"drawdown", "Equity DD %"},
                                                        {"trades", "Trades"},
                                                        {"net_profit", "Profit"}};

// The MetaTrader 4 report's names; its inputs come from the title attributes (HTML) or the
// pairs after each pass (text).
const std::map<std::string, std::string> kMt4Metrics = {{"profit_factor", "Profit factor"},
                                                        {"recovery_factor", ""},
                                                        {"sharpe", ""},
                                                        {"drawdown", "Drawdown %"},  // never Drawdown $
                                                        {"trades", "Total trades"},
                                                        {"net_profit", "Profit"}};

// The same column can be an input in one report and ignored in another. StopLoss is ignored in the
// first case, where the moving average periods are the expected inputs, and proposed in the
// second, where the roles are reversed. The cases are numbered by position in the test names, so
// inserting one in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Real, Samples,
    ::testing::Values(
        SampleCase{"mt4_OptimizationReport_Simple_HK50_D1_2MA.htm",
                   81,
                   kMt4Metrics,
                   {"FastMAPeriod", "SlowMAPeriod"},
                   {"Pass", "Drawdown $", "LotSize", "StopLoss", "TakeProfit", "Slippage", "MagicNumber"},
                   "2014-09-01",  // the report's Period row: its title names no window
                   "2015-08-28",
                   "HK50,D1"},
        SampleCase{"mt4_OptimizationReport_Simple_HK50_SL500-2000_TP500-6000.htm",
                   896,
                   kMt4Metrics,
                   {"StopLoss", "TakeProfit"},
                   {"Pass", "Drawdown $", "LotSize", "FastMAPeriod", "SlowMAPeriod"},
                   "2014-09-01",
                   "2015-08-28",
                   "HK50,D1"},
        SampleCase{"mt4_optimization_report_text_EA31337_MACD_Periods_EURUSD_M1.txt",
                   100,
                   kMt4Metrics,
                   {"MACD_Period_Fast", "MACD_Period_Slow", "MACD_Period_Signal"},
                   {"Pass", "Drawdown $"},  // money: neither the drawdown nor an input
                   "2019-06-01",  // the range in the title block's first 600 characters
                   "2019-12-31",
                   ""},
        SampleCase{"mt5_ReportOptimizer_SMC_OB_WIN_M15_BRL_genetic.xml",
                   1238,
                   kMt5Metrics,
                   {"TP_pips", "SL_pips", "PartialMoneyProfit"},
                   {"Pass", "Result", "Custom"},
                   "2020-01-01",
                   "2023-10-02",
                   ""},  // WIN@ is not a symbol the label accepts
        SampleCase{"mt5_optimization_TRENDBEAST_XAUUSD_M15_genetic_emptyPF.xml",
                   506,
                   kMt5Metrics,
                   {"SL_pips", "TP_pips"},
                   {"Pass", "Result"},
                   "2020-01-01",
                   "2023-10-15",
                   "XAUUSD,M15"},
        // A symbols run: the text column Symbol is ignored, and there are no numeric inputs.
        SampleCase{"mt5_ReportOptimizer_BWtrade_symbols_NZDCHF_MN1.xml",
                   35,
                   kMt5Metrics,
                   {},
                   {"Symbol", "Pass"},
                   "2024-06-01",
                   "2024-06-17",
                   ""},
        // Exactly the minimum of 8 passes; scripted-sweep names.
        SampleCase{"sweep_backtestingpy_stats_dump_MA_crossover_embedded_newlines.csv",
                   8,
                   {{"profit_factor", "Profit Factor"},
                    {"recovery_factor", ""},
                    {"sharpe", "Sharpe Ratio"},
                    {"drawdown", "Max. Drawdown [%]"},
                    {"trades", "# Trades"},
                    {"net_profit", "Return [%]"}},
                   {"short_window", "long_window"},
                   {"Start", "End"},
                   "",
                   "",
                   ""},
        // A scripted sweep: its outcomes (rank, wins, losses, win rate, P&L per trade) are
        // ignored, not proposed as inputs, and its P&L in dollars is the net profit.
        SampleCase{"sweep_python_bollinger_optimization_results_inf_pf.csv",
                   90,
                   {{"profit_factor", "profit_factor"},
                    {"trades", "total_trades"},
                    {"net_profit", "total_pnl_usd"},
                    {"drawdown", ""}},
                   {"bb_length", "mult"},
                   {"rank", "wins", "losses", "win_rate", "avg_pnl_per_trade"},
                   "",
                   "",
                   ""}));

// Checks the scale of the win rate series, which the plan itself does not show. The table is
// therefore read directly and handed to _winrate_series.
TEST(SamplesWinRate, ScriptedSweepPercentColumn) {
    const std::string file = "sweep_backtestingpy_stats_dump_MA_crossover_embedded_newlines.csv";
    if (!std::filesystem::exists(test_files::SAMPLES / file)) GTEST_SKIP();
    ExportTable t = _read_any(test_files::read_bytes(test_files::SAMPLES / file), file);
    auto w = _winrate_series(t);
    ASSERT_TRUE(w);
    // The series has one entry per pass, in line with the table's rows, so a pass without a win
    // rate stays in as NaN and is stepped over in the loop.
    ASSERT_EQ(w->size(), 8u);
    // Starting from 0 makes a series of nothing but NaN fail the last check, although the range
    // checks in the loop would never have run. A series left as fractions, such as 0.45, would
    // pass the range checks and also be caught there.
    double largest = 0;
    for (double v : *w)
        if (!std::isnan(v)) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 100.0);
            largest = std::max(largest, v);
        }
    EXPECT_GT(largest, 1.0);  // already in percent, not scaled a second time
}

// What the export says about its run, all held as text. The deposit is compared exactly as given,
// so "1000.00" and "100000 USD" are both valid forms and no currency or number format is assumed.
struct MetadataCase {
    std::string file, expert, symbol, timeframe, start, deposit;
};

// A separate fixture because a parameterized suite has a single parameter type, and these cases
// check other fields than SampleCase does.
class SamplesMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(SamplesMetadata, DescribesTheRun) {
    const MetadataCase& c = GetParam();
    const auto path = test_files::SAMPLES / c.file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not present";
    ColumnPlan plan = inspect_columns(test_files::read_bytes(path), c.file);
    // The metadata is optional, so its presence is asserted before the lines below dereference it.
    // Whether the plan is ok is not checked here.
    ASSERT_TRUE(plan.export_metadata);
    EXPECT_EQ(plan.export_metadata->expert, c.expert);
    EXPECT_EQ(plan.export_metadata->symbol, c.symbol);
    EXPECT_EQ(plan.export_metadata->timeframe, c.timeframe);
    EXPECT_EQ(plan.export_metadata->period_start, c.start);
    EXPECT_EQ(plan.export_metadata->initial_deposit, c.deposit);
}

// For the text report the run starts on 2019-06-02, while the plan window of the same file is
// expected to start on 2019-06-01. The two fields can differ, so neither may be filled in from the
// other.
INSTANTIATE_TEST_SUITE_P(
    Real, SamplesMetadata,
    ::testing::Values(
        MetadataCase{"mt4_OptimizationReport_Simple_HK50_D1_2MA.htm", "Simple", "HK50", "D1", "2014-09-01", "1000.00"},
        MetadataCase{"mt4_optimization_report_text_EA31337_MACD_Periods_EURUSD_M1.txt",
                     "EA31337-Lite-v1.080-dev", "EURUSD", "M1", "2019-06-02", "100000.00"},
        MetadataCase{"mt5_optimization_TRENDBEAST_XAUUSD_M15_genetic_emptyPF.xml",
                     "ALGORITHMIC - TRENDBEAST - v0.79", "XAUUSD", "M15", "2020-01-01", "100000 USD"}));

}  // namespace
}  // namespace hv::ingest
