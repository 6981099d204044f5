// Out-of-sample extraction on real exports traders published (skipped when the folder of
// samples is not on this machine).
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "oos/extract.hpp"
#include "sample_files.hpp"

namespace hv::oos {
namespace {

using test_files::SAMPLES;

// Runs the same bytes twice, without and then with recommended inputs, so any difference in the
// result comes from the inputs alone.
TEST(SampleExports, GeneticOptimisationNarrowsToOnePass) {
    const auto path = SAMPLES / "mt5_optimization_TRENDBEAST_XAUUSD_M15_genetic_emptyPF.xml";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples not available";
    const std::string bytes = test_files::read_bytes(path);

    // With no inputs given there is no point to match, so the metrics stand for the whole table
    // and n_rows counts its passes.
    const Extraction all = extract_oos_metrics(bytes, path.filename().string());
    ASSERT_TRUE(all.metrics);
    EXPECT_FALSE(all.matched_point);
    EXPECT_GT(all.n_rows, 100);

    // The inputs of its first pass (Pass 486): SL 200, TP 123, ...
    const Json recommended = {{"SL_pips", 200},       {"TP_pips", 123},     {"END_candle_ID_1", 83},
                              {"END_candle_ID_2", 49}, {"Trailing_Stop", 21}, {"Trailing_Step", 36},
                              {"BreakEvenTP", 78},     {"BreakEvenSL", 19},
                              {"PartialMoneyProfit", 180}, {"PartialPrecent", 25}};
    // The ten inputs must single out one row: n_rows falls from over 100 to 1, and the metrics are
    // then that pass's own figures.
    const Extraction one = extract_oos_metrics(bytes, path.filename().string(), recommended);
    ASSERT_TRUE(one.metrics);
    EXPECT_TRUE(one.matched_point);
    ASSERT_EQ(one.n_rows, 1);
    EXPECT_NEAR(one.metrics->at("profit_factor"), 3.58481, 1e-6);
    EXPECT_NEAR(one.metrics->at("drawdown"), 8.2441, 1e-9);
    EXPECT_NEAR(one.metrics->at("trades"), 1955.0, 1e-9);
}

// Out-of-sample files as traders have them: each reads as one run.
TEST(SampleExports, SingleRunFilesOfThePlatforms) {
    // An empty profit_factor or drawdown here means the value is not checked, not that it must be
    // absent.
    struct Case {
        const char* file;
        const char* shape;
        double net_profit, trades;
        std::optional<double> profit_factor, drawdown;
    };
    const Case cases[] = {
        {"oos_ninja_trades_grid_export_Sim101_NQ.csv", "trade list", -12995.0, 73, 0.694,
         std::nullopt},
        {"tv_list_of_trades_2025_layout_USDT_margin_calls.csv", "trade list", -1597.14, 35,
         std::nullopt, std::nullopt},
        {"tv_strategy_report_GoldenProtocol_ES1_2m.xlsx", "label/value report", 1825.0, 39, 1.409,
         1.18},
    };
    for (const Case& c : cases) {
        const auto path = SAMPLES / c.file;
        // The skip returns from the whole test, so one missing sample also leaves out the cases
        // after it.
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples not available";
        const Extraction e = extract_oos_metrics(test_files::read_bytes(path), c.file);
        // Stops before the at() calls below, which need metrics to be present, and prints the
        // reason the extraction gave.
        ASSERT_TRUE(e.metrics) << c.file << ": " << e.failure;
        EXPECT_EQ(e.shape, c.shape) << c.file;
        EXPECT_NEAR(e.metrics->at("net_profit"), c.net_profit, 0.005) << c.file;
        EXPECT_EQ(e.metrics->at("trades"), c.trades) << c.file;
        // A trade list counts one row per trade, so the first file gives 73; a label/value report
        // is a single row however many trades it states, so 39 trades still give 1.
        EXPECT_EQ(e.n_rows, e.shape == "trade list" ? static_cast<long long>(c.trades) : 1) << c.file;
        if (c.profit_factor) {
            EXPECT_NEAR(e.metrics->at("profit_factor"), *c.profit_factor, 0.0005) << c.file;
        }
        if (c.drawdown) {
            EXPECT_NEAR(e.metrics->at("drawdown"), *c.drawdown, 0.005) << c.file;
        }
    }
}

}  // namespace
}  // namespace hv::oos
