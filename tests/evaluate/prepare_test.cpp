// Input preparation: the early errors, column resolution, drawdown, cleaning, pass ids, the input
// filter and the firm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "evaluate/prepare.hpp"

namespace hv::evaluate {
namespace {

// A CSV export: a header line and one line per row.
std::string csv(const std::string& header, const std::vector<std::string>& rows) {
    std::string out = header + "\n";
    for (const auto& r : rows) out += r + "\n";
    return out;
}

// n rows of Profit Factor, Profit, Equity DD %, Trades and two inputs.
std::vector<std::string> plain_rows(int n) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) {
        std::ostringstream r;
        r << 1.0 + 0.1 * i << "," << 100 * i - 200 << "," << 5 + i << "," << 60 + i << "," << i % 4
          << "," << 10 + i;
        rows.push_back(r.str());
    }
    return rows;
}
const std::string PLAIN_HEADER = "Profit Factor,Profit,Equity DD %,Trades,Alpha,Beta";

std::optional<std::string> run(Context& ctx, const std::string& data,
                               const std::optional<Mapping>& mapping = std::nullopt,
                               const std::string& firm = "ftmo",
                               const std::string& filename = "export.csv") {
    return prepare(ctx, data, filename, mapping, firm);
}

TEST(PrepareErrors, EveryEarlyFailureHasItsMessage) {
    Context unreadable;
    auto read = run(unreadable, "this is not a workbook", std::nullopt, "ftmo", "export.xlsx");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->rfind("Could not read the file: ", 0), 0u) << *read;
    EXPECT_GT(read->size(), std::string("Could not read the file: ").size());

    Context seven;
    EXPECT_EQ(run(seven, csv(PLAIN_HEADER, plain_rows(7))),
              "Not enough optimization passes to analyse (need at least ~8 rows). Export the full "
              "optimization results.");

    Context unmapped;
    Mapping empty_metrics{{{"profit_factor", ""}, {"net_profit", ""}, {"drawdown", ""}}, {"Alpha"}};
    EXPECT_EQ(run(unmapped, csv(PLAIN_HEADER, plain_rows(12)), empty_metrics),
              "No performance column (Profit Factor or Net Profit) is mapped. Map at least one on "
              "the previous screen and try again.");

    Context no_performance;
    EXPECT_EQ(run(no_performance, csv("Sharpe Ratio,Trades,Alpha", {"1,50,1", "2,60,2", "3,70,3",
                                                                    "1,50,4", "2,60,5", "3,70,6",
                                                                    "1,50,7", "2,60,8"})),
              std::string(ERR_NO_PERFORMANCE));

    // A mapped metric column that holds no numbers leaves no complete row.
    std::vector<std::string> rows = plain_rows(12);
    for (auto& r : rows) r = "n/a" + r.substr(r.find(','));
    Context textual;
    EXPECT_EQ(run(textual, csv(PLAIN_HEADER, rows)),
              "Too few complete rows after cleaning to analyse reliably.");
}

TEST(PrepareErrors, EmptyColumnsLeaveTheRowsCounted) {
    // Ten rows whose every cell is empty: the columns go, the rows stay, so what is missing is
    // a performance column, not passes.
    std::vector<std::string> blank(10, ",");
    Context ctx;
    EXPECT_EQ(run(ctx, csv("Profit Factor,Profit", blank)), std::string(ERR_NO_PERFORMANCE));
}

TEST(PrepareErrors, EightCompleteRowsAreEnough) {
    Context ctx;
    EXPECT_EQ(run(ctx, csv(PLAIN_HEADER, plain_rows(8))), std::nullopt);
    EXPECT_EQ(ctx.n_passes, 8);

    std::vector<std::string> rows = plain_rows(9);
    rows[4] = "inf" + rows[4].substr(rows[4].find(','));
    Context eight_left;
    EXPECT_EQ(run(eight_left, csv(PLAIN_HEADER, rows)), std::nullopt);
    EXPECT_EQ(eight_left.n_passes, 8);

    rows[5] = "," + rows[5].substr(rows[5].find(',') + 1);
    Context seven_left;
    EXPECT_EQ(run(seven_left, csv(PLAIN_HEADER, rows)), std::string(ERR_FEW_CLEAN_ROWS));
}

TEST(NormaliseDrawdown, FractionsBecomePercentAndSignsAreDropped) {
    struct Case {
        std::vector<double> in, out;
        const char* name = "Max drawdown";
    };
    const Case cases[] = {
        {{0.05, 0.12, 0.30}, {5.0, 12.0, 30.0}},
        {{-4.2, -12.5, -30.1}, {4.2, 12.5, 30.1}},
        {{0.4, 0.8, 2.0}, {0.4, 0.8, 2.0}},      // the maximum exceeds 1.5: already percent
        {{-0.05, NAN, 0.1}, {5.0, NAN, 10.0}},   // missing values take no part
        {{0.2, 0.5, 1.5}, {20.0, 50.0, 150.0}},  // a maximum of exactly 1.5 still means fractions
        {{0.5, 1.0, 1.2}, {0.5, 1.0, 1.2}},      // a median of exactly 1.0 is not below 1.0
        // A name that says percent holds percent, whatever the range.
        {{0.72, 0.95, 1.37}, {0.72, 0.95, 1.37}, "Max_DD_%"},
        {{-0.05, 0.12, 0.30}, {0.05, 0.12, 0.30}, "Equity DD %"},
        {{0.2, 0.3, 0.4}, {0.2, 0.3, 0.4}, "drawdown_pct"},
        {{0.2, 0.3, 0.4}, {20.0, 30.0, 40.0}, "Relative DD"},
    };
    for (const auto& c : cases) {
        std::vector<double> dd = c.in;
        normalise_drawdown(dd, c.name);
        ASSERT_EQ(dd.size(), c.out.size());
        for (std::size_t i = 0; i < dd.size(); ++i) {
            if (std::isnan(c.out[i])) EXPECT_TRUE(std::isnan(dd[i]));
            else EXPECT_NEAR(dd[i], c.out[i], 1e-12) << c.name << " " << c.in[i];
        }
    }
}

TEST(DrawdownDrivers, StrongestThreeFromFifteenPercent) {
    std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    EXPECT_EQ(drawdown_drivers(names, std::vector<double>{20, 15, 14.9, 30, 16, 4.1}),
              (std::vector<std::string>{"d", "a", "e"}));
    EXPECT_EQ(drawdown_drivers(names, std::vector<double>{10, 15, 20, 15, 14, 26}),
              (std::vector<std::string>{"f", "c", "b"}));  // equal shares keep input order
    EXPECT_TRUE(drawdown_drivers(names, std::vector<double>{14, 14, 14, 14, 14, 14}).empty());
}

TEST(Prepare, CleaningDropsIncompleteRowsAndFillsMissingInputs) {
    std::vector<std::string> rows = plain_rows(12);
    rows[2] = "inf" + rows[2].substr(rows[2].find(','));  // dropped: infinite profit factor
    rows[3] = "1.3,100,8,63,,13";                          // kept: Alpha missing
    Context ctx;
    ASSERT_EQ(run(ctx, csv(PLAIN_HEADER, rows)), std::nullopt);
    EXPECT_EQ(ctx.n_passes, 11);
    EXPECT_EQ(ctx.kept_rows[2], 3u);
    // No "Pass" column: ids count the kept rows, so the fourth row of the file is pass 3.
    EXPECT_DOUBLE_EQ(ctx.pass_ids[2], 3.0);
    EXPECT_DOUBLE_EQ(ctx.pass_ids[10], 11.0);
    ASSERT_EQ(ctx.inputs.names, (std::vector<std::string>{"Alpha", "Beta"}));
    // Alpha over the other kept rows: 0,1,3,0,1,2,3,0,1,2 (row 2 with 2 was dropped): median 1.
    EXPECT_DOUBLE_EQ(ctx.inputs.columns[0][2], 1.0);
    EXPECT_EQ(ctx.metrics.feature_keys,
              (std::vector<std::string>{"profit_factor", "drawdown", "trades", "net_profit"}));
    EXPECT_EQ(ctx.n_features_used, 4);
    EXPECT_EQ(ctx.metrics_found,
              (std::vector<std::string>{"profit_factor", "net_profit", "drawdown", "trades"}));
}

TEST(Prepare, PassIdsComeOnlyFromAColumnNamedExactlyPass) {
    std::vector<std::string> rows = plain_rows(10);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = (i == 1 ? std::string("x") : std::to_string(100 + i)) + "," + rows[i];
    Context exact;
    ASSERT_EQ(run(exact, csv("Pass," + PLAIN_HEADER, rows)), std::nullopt);
    EXPECT_DOUBLE_EQ(exact.pass_ids[0], 100.0);
    EXPECT_TRUE(std::isnan(exact.pass_ids[1]));
    EXPECT_DOUBLE_EQ(exact.pass_ids[9], 109.0);

    Context lower;
    ASSERT_EQ(run(lower, csv("pass," + PLAIN_HEADER, rows)), std::nullopt);
    EXPECT_DOUBLE_EQ(lower.pass_ids[0], 1.0);
    EXPECT_DOUBLE_EQ(lower.pass_ids[9], 10.0);
}

TEST(Prepare, InputsNeedNinetyPercentNumbersAndTwoValues) {
    // 20 rows: Mostly is numeric in 17 (85 %), Enough in 18 (90 %), Fixed holds one value.
    std::vector<std::string> rows;
    for (int i = 0; i < 20; ++i) {
        std::ostringstream r;
        r << 1.0 + 0.05 * i << "," << (i < 17 ? std::to_string(i % 5) : "x") << ","
          << (i < 18 ? std::to_string(i % 3) : "") << ",7";
        rows.push_back(r.str());
    }
    Mapping mapping{{{"profit_factor", "Profit Factor"}}, {"Mostly", "Enough", "Fixed", "Nowhere"}};
    Context ctx;
    ASSERT_EQ(run(ctx, csv("Profit Factor,Mostly,Enough,Fixed", rows), mapping), std::nullopt);
    EXPECT_EQ(ctx.inputs.names, (std::vector<std::string>{"Enough"}));
    EXPECT_EQ(ctx.n_inputs, 1);
    EXPECT_EQ(ctx.no_effect.size(), 1u);
    EXPECT_EQ(ctx.tested_ranges.size(), 1u);
}

TEST(Prepare, InfiniteInputCellsCountAsMissing) {
    // 20 rows: Two holds an infinite cell in 2 rows (still 90 % numbers), Three in 3 (85 %).
    std::vector<std::string> rows;
    for (int i = 0; i < 20; ++i) {
        std::ostringstream r;
        r << 1.0 + 0.05 * i << "," << (i == 4 ? "inf" : i == 7 ? "-1e999" : std::to_string(i % 5))
          << "," << (i < 3 ? "inf" : std::to_string(i % 3));
        rows.push_back(r.str());
    }
    Context ctx;
    ASSERT_EQ(run(ctx, csv("Profit Factor,Two,Three", rows),
                  Mapping{{{"profit_factor", "Profit Factor"}}, {"Two", "Three"}}),
              std::nullopt);
    ASSERT_EQ(ctx.inputs.names, (std::vector<std::string>{"Two"}));
    // The other 18 values of Two: four each of 0, 1 and 3, three each of 2 and 4: median 2.
    EXPECT_DOUBLE_EQ(ctx.inputs.columns[0][4], 2.0);
    EXPECT_DOUBLE_EQ(ctx.inputs.columns[0][7], 2.0);
    EXPECT_DOUBLE_EQ(ctx.tested_ranges[0].max, 4.0);
}

TEST(Prepare, ConfirmedMappingKeepsOnlyCanonicalKeysOfExistingColumns) {
    Mapping mapping{{{"net_profit", "Profit"},
                     {"sharpe", "No Such Column"},
                     {"expected_payoff", "Trades"},
                     {"drawdown", "Equity DD %"}},
                    {"Alpha", "Profit", "Beta", "Alpha"}};
    Context ctx;
    ASSERT_EQ(run(ctx, csv(PLAIN_HEADER, plain_rows(12)), mapping), std::nullopt);
    EXPECT_EQ(ctx.metrics_found, (std::vector<std::string>{"net_profit", "drawdown"}));
    EXPECT_EQ(ctx.metrics.feature_keys, (std::vector<std::string>{"drawdown", "net_profit"}));
    EXPECT_EQ(ctx.inputs.names, (std::vector<std::string>{"Alpha", "Beta"}));
    // Profit (100 i - 200) is above zero in 9 of 12 rows.
    EXPECT_DOUBLE_EQ(ctx.profitable_share, 9.0 / 12.0);
}

TEST(Prepare, DrawdownInMoneyNeverStandsForThePercentage) {
    // A MetaTrader 4 pair: the money drawdown first, the percentage beside it.
    std::vector<std::string> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back(std::to_string(1.1 + 0.05 * i) + "," + std::to_string(40 * i + 300) + "," +
                       std::to_string(0.5 + 0.07 * i) + "," + std::to_string(i % 5));
    const std::string data = csv("Profit Factor,Drawdown $,Drawdown %,Alpha", rows);
    struct Case {
        const char* what;
        std::optional<Mapping> mapping;
        bool drawdown;
    };
    const Case cases[] = {
        {"automatic plan", std::nullopt, true},
        {"mapped to the money column",
         Mapping{{{"profit_factor", "Profit Factor"}, {"drawdown", "Drawdown $"}}, {"Alpha"}}, false},
        {"mapped to the percent column",
         Mapping{{{"profit_factor", "Profit Factor"}, {"drawdown", "Drawdown %"}}, {"Alpha"}}, true},
    };
    for (const auto& c : cases) {
        Context ctx;
        ASSERT_EQ(run(ctx, data, c.mapping), std::nullopt) << c.what;
        EXPECT_EQ(ctx.metrics.has(Metric::drawdown), c.drawdown) << c.what;
        EXPECT_EQ(ctx.inputs.names, (std::vector<std::string>{"Alpha"})) << c.what;
        if (!c.drawdown) continue;
        // Named in percent: 0.5 % to 1.27 % stays as it is, never 50 % to 127 %.
        const auto& dd = ctx.metrics.col(Metric::drawdown);
        EXPECT_NEAR(*std::min_element(dd.begin(), dd.end()), 0.5, 1e-9) << c.what;
        EXPECT_NEAR(*std::max_element(dd.begin(), dd.end()), 1.27, 1e-9) << c.what;
    }
}

TEST(Prepare, AutomaticPlanListsExpectedPayoffWithoutAnalysingIt) {
    std::vector<std::string> rows = plain_rows(10);
    for (auto& r : rows) r += ",1.5";
    Context ctx;
    ASSERT_EQ(run(ctx, csv(PLAIN_HEADER + ",Expected Payoff", rows)), std::nullopt);
    EXPECT_EQ(ctx.metrics_found, (std::vector<std::string>{"profit_factor", "net_profit", "drawdown",
                                                           "trades", "expected_payoff"}));
    EXPECT_EQ(ctx.n_features_used, 4);
    EXPECT_EQ(ctx.inputs.names, (std::vector<std::string>{"Alpha", "Beta"}));
    // Profit factor 1.0 + 0.1 i is above 1 in 9 of 10 rows.
    EXPECT_DOUBLE_EQ(ctx.profitable_share, 0.9);
}

TEST(Prepare, UnknownFirmMeansNoFirm) {
    Context unknown;
    ASSERT_EQ(run(unknown, csv(PLAIN_HEADER, plain_rows(8)), std::nullopt, "unknown"), std::nullopt);
    EXPECT_EQ(unknown.firm, "none");
    EXPECT_EQ(unknown.firm_label, "No prop firm");
    EXPECT_FALSE(unknown.firm_max_loss.has_value());

    Context five;
    ASSERT_EQ(run(five, csv(PLAIN_HEADER, plain_rows(8)), std::nullopt, "the5ers_new"), std::nullopt);
    EXPECT_EQ(five.firm_label, "The5ers High Stakes (New)");
    EXPECT_EQ(five.firm_max_loss, 10.0);
}

TEST(Prepare, WinRateIsReadFromTheKeptRows) {
    std::vector<std::string> rows = plain_rows(10);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] += "," + std::to_string(0.5 + 0.01 * i);
    rows[0] = "inf" + rows[0].substr(rows[0].find(','));
    rows[0] = rows[0].substr(0, rows[0].rfind(',')) + ",75";  // the only value above 1, dropped
    Context ctx;
    ASSERT_EQ(run(ctx, csv(PLAIN_HEADER + ",Win Rate", rows)), std::nullopt);
    ASSERT_TRUE(ctx.winrate_kept.has_value());
    ASSERT_EQ(ctx.winrate_kept->size(), 9u);
    // Decided on the kept rows only: they hold fractions, so they are scaled to percent.
    EXPECT_NEAR((*ctx.winrate_kept)[0], 51.0, 1e-9);
}

}  // namespace
}  // namespace hv::evaluate
