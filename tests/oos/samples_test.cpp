// Out-of-sample extraction on real exports traders published (skipped when the folder of
// samples is not on this machine).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "oos/extract.hpp"
#include "sample_files.hpp"

namespace hv::oos {
namespace {

using test_files::SAMPLES;

TEST(SampleExports, GeneticOptimisationNarrowsToOnePass) {
    const auto path = SAMPLES / "mt5_optimization_TRENDBEAST_XAUUSD_M15_genetic_emptyPF.xml";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples not available";
    const std::string bytes = test_files::read_bytes(path);

    const Extraction all = extract_oos_metrics(bytes, path.filename().string());
    ASSERT_TRUE(all.metrics);
    EXPECT_FALSE(all.matched_point);
    EXPECT_GT(all.n_rows, 100);

    // The inputs of its first pass (Pass 486): SL 200, TP 123, ...
    const Json recommended = {{"SL_pips", 200},       {"TP_pips", 123},     {"END_candle_ID_1", 83},
                              {"END_candle_ID_2", 49}, {"Trailing_Stop", 21}, {"Trailing_Step", 36},
                              {"BreakEvenTP", 78},     {"BreakEvenSL", 19},
                              {"PartialMoneyProfit", 180}, {"PartialPrecent", 25}};
    const Extraction one = extract_oos_metrics(bytes, path.filename().string(), recommended);
    ASSERT_TRUE(one.metrics);
    EXPECT_TRUE(one.matched_point);
    ASSERT_EQ(one.n_rows, 1);
    EXPECT_NEAR(one.metrics->at("profit_factor"), 3.58481, 1e-6);
    EXPECT_NEAR(one.metrics->at("drawdown"), 8.2441, 1e-9);
    EXPECT_NEAR(one.metrics->at("trades"), 1955.0, 1e-9);
}

}  // namespace
}  // namespace hv::oos
