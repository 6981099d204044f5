// The out-of-sample extraction on a MetaTrader 4 report saved as text: its inputs come from the
// pairs after each pass, and "Drawdown $" (money) never stands in for the drawdown percentage.
#include <string>

#include <gtest/gtest.h>

#include "oos/extract.hpp"

namespace hv::oos {
namespace {

const std::string kReport =
    "                     Optimization Report\n"
    "                            Cross\n\n"
    "    Pass  Profit Total trades Profit factor Drawdown $ Drawdown %\n"
    "       1  120.50           40          1.30     810.10       8.10 Fast=5; Slow=20;\n"
    "       2  -30.25           38          0.92    1400.00      14.00 Fast=7; Slow=20;\n"
    "       3   55.00           36          1.10     950.75       9.50 Fast=9; Slow=30;\n";

TEST(Mt4Report, DrawdownIsThePercentColumn) {
    const Extraction all = extract_oos_metrics(kReport, "oos.txt");
    ASSERT_TRUE(all.metrics);
    EXPECT_DOUBLE_EQ(all.metrics->at("drawdown"), 9.5);  // median of 8.10, 14.00, 9.50
    EXPECT_DOUBLE_EQ(all.metrics->at("trades"), 38.0);
    EXPECT_EQ(all.sources.at("drawdown").find("Drawdown $"), std::string::npos) << all.sources.at("drawdown");

    // Narrowed to the pass whose inputs are the recommended ones.
    const Extraction one = extract_oos_metrics(kReport, "oos.txt", Json{{"Fast", 7}, {"Slow", 20}});
    ASSERT_TRUE(one.metrics);
    EXPECT_TRUE(one.matched_point);
    EXPECT_DOUBLE_EQ(one.metrics->at("drawdown"), 14.0);
    EXPECT_DOUBLE_EQ(one.metrics->at("net_profit"), -30.25);
}

}  // namespace
}  // namespace hv::oos
