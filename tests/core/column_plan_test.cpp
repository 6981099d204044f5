/*
 * Checks how the column names and cells of an export table become a plan that sorts columns into
 * metrics, inputs and ignored ones. Small tables are built in memory by text_table, or by table_of
 * from one cell function per column, and go to _winrate_series or _auto_plan. The first tests take
 * the naming rules alone; the plan tests then combine them with table order and with how the cells
 * vary. The last ones cover the JSON form of a plan, the text shown for a cell and the metric
 * labels. Expected lists are compared in order, so they fix the order of columns too.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/column_plan.hpp"

namespace hv::core {
namespace {

// A table of text cells; an empty string is a missing cell.
ExportTable text_table(const std::vector<std::string>& names,
                       const std::vector<std::vector<std::string>>& rows) {
    ExportTable t;
    t.names = names;
    // Columns are made before any cell is added, so a table without rows still has one empty
    // column per name.
    t.columns.resize(names.size());
    for (const auto& row : rows)
        for (std::size_t c = 0; c < names.size(); ++c) {
            // A gap is pushed too, which keeps the columns equally long: cell r of each column
            // belongs to row r.
            if (row[c].empty())
                t.columns[c].push_missing();
            else
                t.columns[c].push_text(row[c]);
        }
    return t;
}

// One column per entry, `rows` rows; cell r of a column is given by its function.
struct ColumnSpec {
    std::string name;
    std::string (*cell)(int r);
};

// Collects the cells row by row and leaves the building to text_table, so an empty string from a
// cell function becomes a missing cell. The order of specs is the column order, and a name may
// occur twice.
ExportTable table_of(const std::vector<ColumnSpec>& specs, int rows) {
    std::vector<std::string> names;
    for (const auto& s : specs) names.push_back(s.name);
    std::vector<std::vector<std::string>> cells(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        for (const auto& s : specs) cells[static_cast<std::size_t>(r)].push_back(s.cell(r));
    return text_table(names, cells);
}

std::string varied(int r) {
    return std::to_string(10 + 3 * r);
}
std::string varied_real(int r) {
    return std::to_string(r) + ".25";
}
std::string constant(int) {
    return "7";
}

// ---- metric names ----------------------------------------------------------------------

struct MatchCase {
    std::string name;
    std::optional<std::string> key;
};

class MatchMetric : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchMetric, MapsNameToKey) {
    const auto& c = GetParam();
    auto got = _match_metric(c.name);
    if (c.key) {
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(std::string(*got), *c.key) << c.name;
    } else {
        EXPECT_FALSE(got.has_value()) << c.name << " gave " << std::string(got.value_or(""));
    }
}

// Several cases differ by one detail. "DD %" is the drawdown but "DD" alone matches nothing. "Avg
// Trade" is the expected payoff while "Avg Trades" is the trade count. "ROI" and "P&L" are net
// profit, yet with a percent sign they match nothing, though "Total return [%]" still does. A
// change to one pattern should be checked against its neighbours here.
INSTANTIATE_TEST_SUITE_P(
    Names, MatchMetric,
    ::testing::Values(
        MatchCase{"Profit Factor", "profit_factor"}, MatchCase{"PF", "profit_factor"},
        MatchCase{"  pf  ", "profit_factor"},  // trimmed before the exact test
        MatchCase{"PF2", std::nullopt},        // exact-only pattern inside a longer name
        MatchCase{"DD %", "drawdown"}, MatchCase{"DD", std::nullopt}, MatchCase{"dd%", "drawdown"},
        MatchCase{"Equity DD %", "drawdown"}, MatchCase{"Max. drawdown", "drawdown"},
        MatchCase{"Relative DD", "drawdown"}, MatchCase{"Sharpe Ratio", "sharpe"},
        MatchCase{"RF", "recovery_factor"}, MatchCase{"Recovery_Factor", "recovery_factor"},
        MatchCase{"Profit Trades", "trades"},  // trades is tried before net_profit
        MatchCase{"Profit", "net_profit"}, MatchCase{"TakeProfit", "net_profit"},
        MatchCase{"Total return [%]", "net_profit"}, MatchCase{"Net P&L", "net_profit"},
        MatchCase{"P&L", "net_profit"}, MatchCase{"P&L %", std::nullopt},
        MatchCase{"ROI", "net_profit"}, MatchCase{"ROI %", std::nullopt},
        MatchCase{"Deals", "trades"}, MatchCase{"# Trades", "trades"},
        MatchCase{"Expected Payoff", "expected_payoff"}, MatchCase{"Avg Trade", "expected_payoff"},
        MatchCase{"Avg Trades", "trades"}, MatchCase{"Win Rate", std::nullopt},
        MatchCase{"StopLoss", std::nullopt}, MatchCase{"\xC2\xA0Sharpe\xC2\xA0", "sharpe"},
        // Underscores, hyphens, dots and camel-case humps break words.
        MatchCase{"Max_DD_%", "drawdown"}, MatchCase{"MaxDD%", "drawdown"},
        MatchCase{"max-dd", "drawdown"}, MatchCase{"Profit_Factor", "profit_factor"},
        MatchCase{"Total_Trades", "trades"}, MatchCase{"Net_PnL", "net_profit"},
        MatchCase{"NetPnL", "net_profit"}, MatchCase{"total_pnl_usd", "net_profit"},
        MatchCase{"Net PnL USDT", "net_profit"}, MatchCase{"PnL_%", std::nullopt},
        MatchCase{"ROI_%", std::nullopt}, MatchCase{"PF_2", std::nullopt},
        // A drawdown in money is not the drawdown percentage; percent wins over equity.
        MatchCase{"Drawdown %", "drawdown"}, MatchCase{"Drawdown $", std::nullopt},
        MatchCase{"Absolute drawdown", std::nullopt}, MatchCase{"Abs Drawdown", std::nullopt},
        MatchCase{"Max Balance Drawdown", std::nullopt}, MatchCase{"Equity DD", std::nullopt},
        MatchCase{"Max drawdown USD", std::nullopt}, MatchCase{"Max Equity Drawdown %", "drawdown"},
        MatchCase{"Relative DD", "drawdown"},
        // A limit on trades is a setting, not the trade count.
        MatchCase{"Max_Trades", std::nullopt}, MatchCase{"MaxTradesPerDay", std::nullopt},
        MatchCase{"maxtrades", std::nullopt}, MatchCase{"Min Trades", std::nullopt}));

// ---- words of a name -------------------------------------------------------------------

TEST(NameWords, BreaksAtSeparatorsHumpsAndSymbols) {
    using W = std::vector<std::string>;
    // Words come out in lower case, and the percent sign stays as a word of its own; it is what
    // separates a drawdown in percent from one in money.
    EXPECT_EQ(name_words("Max_DD_%"), (W{"max", "dd", "%"}));
    EXPECT_EQ(name_words("WinRate"), (W{"win", "rate"}));
    // A run of capitals ends before the capital that starts the next word: DDPercent splits into
    // dd and percent.
    EXPECT_EQ(name_words("MaxDDPercent"), (W{"max", "dd", "percent"}));
    // Breaking at each hump would give net, pn and l; PnL is kept as one word.
    EXPECT_EQ(name_words("NetPnL"), (W{"net", "pnl"}));
    EXPECT_EQ(name_words("Max. Drawdown [%]"), (W{"max", "drawdown", "%"}));
    EXPECT_EQ(name_words("profit_usd"), (W{"profit", "usd"}));
    EXPECT_EQ(name_words("Drawdown$"), (W{"drawdown", "$"}));
    // The euro sign takes three bytes in UTF-8 and must stay together as one word.
    EXPECT_EQ(name_words("Gewinn \xE2\x82\xAC"), (W{"gewinn", "\xE2\x82\xAC"}));
    EXPECT_EQ(name_words("inp35_MinBodySize"), (W{"inp35", "min", "body", "size"}));
    EXPECT_EQ(name_words("  "), W{});
    EXPECT_EQ(spaced_name("win-rate.1"), "win rate 1");
}

TEST(DrawdownUnitOfName, PercentMoneyOrUnknown) {
    // A percent sign or word decides first, so "Equity DD %" is percent while "Equity DD" is
    // money. Currency signs and codes, absolute and balance also mean money. Unknown is not a
    // refusal: "Relative DD" has no unit here and still maps to drawdown in the metric cases
    // above.
    const std::pair<const char*, DrawdownUnit> cases[] = {
        {"Drawdown %", DrawdownUnit::percent},      {"Max_DD_pct", DrawdownUnit::percent},
        {"DrawdownPercent", DrawdownUnit::percent}, {"Equity DD %", DrawdownUnit::percent},
        {"Max. Drawdown [%]", DrawdownUnit::percent}, {"Drawdown $", DrawdownUnit::money},
        {"Absolute drawdown", DrawdownUnit::money}, {"Max Balance Drawdown", DrawdownUnit::money},
        {"max_dd_gbp", DrawdownUnit::money},        {"Equity DD", DrawdownUnit::money},
        {"Max drawdown", DrawdownUnit::unknown},    {"Relative DD", DrawdownUnit::unknown},
    };
    for (const auto& [name, unit] : cases) EXPECT_EQ(drawdown_unit(name), unit) << name;
}

TEST(OutcomeNames, ResultsAreOutcomesAndSettingsAreNot) {
    // Some of these, such as "ROI_%" and "Drawdown $", match no metric above, so this rule is what
    // marks them as results rather than settings.
    for (const char* outcome :
         {"Score", "rank", "Wins", "losses", "ROI_%", "Return %", "Net_PnL", "Expectancy",
          "Sortino Ratio", "Calmar", "CAGR", "avg_pnl_per_trade", "Drawdown $", "Max DD $",
          "GrossProfit", "symbols_traded", "SQN"})
        EXPECT_TRUE(_is_outcome_name(outcome)) << outcome;
    // Min or Max before an outcome word can make it a limit: "Score" is a result, "Min_Score" a
    // setting. "Trades" is no outcome name either, so a second trades column can remain an input,
    // as PlatformExportColumns expects.
    for (const char* setting :
         {"TakeProfit", "StopLoss", "Lots", "FastMAPeriod", "Min_Score", "Max_Losses",
          "MaxTradesPerDay", "Trades", "Period", "ExitBars", "bb_length"})
        EXPECT_FALSE(_is_outcome_name(setting)) << setting;
}

// ---- ignore rule -----------------------------------------------------------------------

struct IgnoreCase {
    std::string name;
    bool ignored;
};

class IgnoreRule : public ::testing::TestWithParam<IgnoreCase> {};

TEST_P(IgnoreRule, Decides) {
    EXPECT_EQ(_is_ignore_column(GetParam().name), GetParam().ignored) << GetParam().name;
}

// A bookkeeping word has to stand on its own: "pass 2" is ignored, while "Passes", "Index2" and
// "#1" are not. Damage is looked past, even inside the word, but what remains must still be such a
// word, so "Pass2" with a stray letter is kept and a lone replacement character matches nothing.
// Cyrillic letters after "ID_" are a real part of the name, not damage.
INSTANTIATE_TEST_SUITE_P(
    Names, IgnoreRule,
    ::testing::Values(IgnoreCase{"Pass", true}, IgnoreCase{"Back Result", true},
                      IgnoreCase{"ID", true}, IgnoreCase{" Result ", true}, IgnoreCase{"#", true},
                      IgnoreCase{"# of wins", true}, IgnoreCase{"pass 2", true},
                      IgnoreCase{"Forward Result", true}, IgnoreCase{"Passes", false},
                      IgnoreCase{"Identity", false}, IgnoreCase{"Index2", false},
                      IgnoreCase{"#1", false}, IgnoreCase{"Lots", false},
                      // Bookkeeping names that reached the plan damaged: an invalid byte
                      // replaced, a stray byte read as a code-page letter, symbols stuck on.
                      IgnoreCase{"Pass\xEF\xBF\xBD", true}, IgnoreCase{"\xEF\xBF\xBDPass", true},
                      IgnoreCase{"Pa\xEF\xBF\xBDss", true}, IgnoreCase{"Pass\xC3\xBF", true},
                      IgnoreCase{"\xC3\xAF\xC2\xBBPass", true}, IgnoreCase{"Pass:", true},
                      IgnoreCase{"(ID)", true}, IgnoreCase{"Result\xE2\x80\xA0", true},
                      IgnoreCase{"#\xEF\xBF\xBD", true}, IgnoreCase{"Index\x01", true},
                      IgnoreCase{"Pass\xEF\xBF\xBD 2", true},
                      // Damage never makes a different word out of a name.
                      IgnoreCase{"Passes\xEF\xBF\xBD", false}, IgnoreCase{"Pass2\xC3\xBF", false},
                      IgnoreCase{"\xEF\xBF\xBD", false}, IgnoreCase{"ID_\xD0\xA7\xD0\xB8\xD1\x81\xD0\xBB\xD0\xBE", false}));

// ---- win rate --------------------------------------------------------------------------

TEST(WinrateSeries, FractionsBecomePercent) {
    auto t = text_table({"Win Rate"}, {{"0.55"}, {"0.61"}, {"0.48"}});
    auto w = _winrate_series(t);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 3u);
    // 0.55 * 100 need not be exactly 55 in floating point, hence the tolerance.
    EXPECT_NEAR((*w)[0], 55, 1e-9);
    EXPECT_NEAR((*w)[1], 61, 1e-9);
    EXPECT_NEAR((*w)[2], 48, 1e-9);
}

TEST(WinrateSeries, PercentStaysAndOneIsAFraction) {
    // Values above 1 show that the column is in percent already, and the sign in "48%" does not
    // stop it from being read as a number.
    auto percent = _winrate_series(text_table({"win %"}, {{"55"}, {"61"}, {"48%"}}));
    ASSERT_TRUE(percent);
    EXPECT_EQ(*percent, (NumericColumn{55, 61, 48}));

    // The largest value here is 1.0, which still counts as a fraction: 1.0 becomes 100 and 0.5
    // becomes 50.
    auto fractions = _winrate_series(text_table({"Percent Profitable"}, {{"1.0"}, {"0.5"}}));
    ASSERT_TRUE(fractions);
    EXPECT_EQ(*fractions, (NumericColumn{100, 50}));
}

TEST(WinrateSeries, ColumnBelowHalfCoverageIsPassedOver) {
    // Win Rate has 1 number in 4 cells (missing cells count); Hit Rate has 2 of 4, exactly
    // half, which is enough.
    auto t = text_table({"Win Rate", "Lots", "Hit Rate"},
                        {{"0.5", "1", "40"}, {"", "2", ""}, {"n/a", "3", "60"}, {"", "4", "n/a"}});
    auto w = _winrate_series(t);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 4u);
    EXPECT_EQ((*w)[0], 40);
    // Gaps and texts become NaN rather than being dropped, so entry r still belongs to row r of
    // the table.
    EXPECT_TRUE(std::isnan((*w)[1]));
    EXPECT_EQ((*w)[2], 60);
    EXPECT_TRUE(std::isnan((*w)[3]));
}

TEST(WinrateSeries, AbsentWithoutQualifyingColumn) {
    EXPECT_FALSE(_winrate_series(text_table({"Profit", "Trades"}, {{"1", "2"}, {"3", "4"}})));
    EXPECT_FALSE(_winrate_series(text_table({"Win Rate"}, {{"x"}, {""}, {"55"}})));
    // Without rows there is nothing to measure, and the result is absent rather than an empty
    // series.
    EXPECT_FALSE(_winrate_series(text_table({"Win Rate"}, {})));
}

// ---- automatic plan --------------------------------------------------------------------

TEST(AutoPlan, PlatformExportColumns) {
    // Some names fit a metric that an earlier column has taken. "Profit" and "Total trades" come
    // first and take net_profit and trades; the later "TakeProfit" and "Trades" vary and become
    // inputs.
    auto t = table_of({{"Pass", varied},
                       {"Result", varied_real},
                       {"Profit", varied_real},
                       {"Total trades", varied},
                       {"Profit Factor", varied_real},
                       {"Expected Payoff", varied_real},
                       {"Recovery Factor", varied_real},
                       {"Sharpe Ratio", varied_real},
                       {"Equity DD %", varied_real},
                       {"Trades", varied},
                       {"TakeProfit", varied},
                       {"StopLoss", varied},
                       {"Lots", varied_real}},
                      12);
    AutoPlan plan = _auto_plan(t);
    using Pair = std::pair<std::string, std::string>;
    // Metrics are listed in the order of the table's columns, not in that of CANONICAL_METRICS.
    EXPECT_EQ(plan.metrics, (std::vector<Pair>{{"net_profit", "Profit"},
                                               {"trades", "Total trades"},
                                               {"profit_factor", "Profit Factor"},
                                               {"expected_payoff", "Expected Payoff"},
                                               {"recovery_factor", "Recovery Factor"},
                                               {"sharpe", "Sharpe Ratio"},
                                               {"drawdown", "Equity DD %"}}));
    EXPECT_EQ(plan.params, (std::vector<std::string>{"Trades", "TakeProfit", "StopLoss", "Lots"}));
    EXPECT_EQ(plan.ignored, (std::vector<std::string>{"Pass", "Result"}));
}

TEST(AutoPlan, DamagedPassColumnIsNotAnInput) {
    // The pass number varies like an input; only its name keeps it out, damaged or not.
    auto t = table_of({{"\xEF\xBF\xBDPass\xEF\xBF\xBD", varied},
                       {"Profit", varied_real},
                       {"ID\xC3\xBF", varied},
                       {"Period", varied}},
                      10);
    AutoPlan plan = _auto_plan(t);
    EXPECT_EQ(plan.params, (std::vector<std::string>{"Period"}));
    EXPECT_EQ(plan.ignored, (std::vector<std::string>{"\xEF\xBF\xBDPass\xEF\xBF\xBD", "ID\xC3\xBF"}));
}

TEST(AutoPlan, WinRateColumnsAreResultsNotInputs) {
    auto t = table_of({{"Profit", varied_real},
                       {"Win Rate", varied_real},
                       {"% Profitable", varied_real},
                       {"win_rate", varied_real},
                       {"WinRate", varied_real},
                       {"Period", varied}},
                      10);
    // The four spellings vary from row to row like an input, so only the name rule can hold them
    // back. They are listed as ignored, since a win rate maps to no metric key.
    AutoPlan plan = _auto_plan(t);
    EXPECT_EQ(plan.params, (std::vector<std::string>{"Period"}));
    EXPECT_EQ(plan.ignored,
              (std::vector<std::string>{"Win Rate", "% Profitable", "win_rate", "WinRate"}));
}

TEST(AutoPlan, OutcomesAreIgnoredAndLimitsStayInputs) {
    // A scripted sweep: the outcomes of each run beside its settings.
    auto t = table_of({{"rank", varied},
                       {"Net_PnL", varied_real},
                       {"ROI_%", varied_real},
                       {"Max_DD_%", varied_real},
                       {"Max_Trades", varied},
                       {"num_trades", varied},
                       {"wins", varied},
                       {"losses", varied},
                       {"score", varied_real},
                       {"Sortino", varied_real},
                       {"Min_Score", varied_real},
                       {"MaxTradesPerDay", varied},
                       {"fast_len", varied}},
                      12);
    AutoPlan plan = _auto_plan(t);
    using Pair = std::pair<std::string, std::string>;
    // Max_Trades comes before num_trades but is a limit, so it does not take the trades metric.
    EXPECT_EQ(plan.metrics, (std::vector<Pair>{{"net_profit", "Net_PnL"},
                                               {"drawdown", "Max_DD_%"},
                                               {"trades", "num_trades"}}));
    EXPECT_EQ(plan.params,
              (std::vector<std::string>{"Max_Trades", "Min_Score", "MaxTradesPerDay", "fast_len"}));
    EXPECT_EQ(plan.ignored,
              (std::vector<std::string>{"rank", "ROI_%", "wins", "losses", "score", "Sortino"}));
}

TEST(AutoPlan, MoneyDrawdownIsNeitherTheDrawdownNorAnInput) {
    // The columns of a MetaTrader 4 optimisation report.
    auto t = table_of({{"Pass", varied},
                       {"Profit", varied_real},
                       {"Total trades", varied},
                       {"Profit factor", varied_real},
                       {"Expected Payoff", varied_real},
                       {"Drawdown $", varied_real},
                       {"Drawdown %", varied_real},
                       {"Absolute drawdown", varied_real},
                       {"FastMAPeriod", varied},
                       {"SlowMAPeriod", varied}},
                      12);
    AutoPlan plan = _auto_plan(t);
    ASSERT_NE(plan.metric("drawdown"), nullptr);
    EXPECT_EQ(*plan.metric("drawdown"), "Drawdown %");
    EXPECT_EQ(plan.params, (std::vector<std::string>{"FastMAPeriod", "SlowMAPeriod"}));
    // "Drawdown $" stands before "Drawdown %" in the table; being money, it neither takes the
    // metric nor becomes an input.
    EXPECT_EQ(plan.ignored,
              (std::vector<std::string>{"Pass", "Drawdown $", "Absolute drawdown"}));
}

TEST(AutoPlan, FirstProfitLikeColumnWins) {
    auto t = table_of({{"TakeProfit", varied}, {"Profit", varied_real}, {"StopLoss", varied}}, 10);
    AutoPlan plan = _auto_plan(t);
    ASSERT_NE(plan.metric("net_profit"), nullptr);
    // TakeProfit matches net_profit and stands first, so it is taken. Profit is then an unclaimed
    // column that varies, and it lands among the inputs.
    EXPECT_EQ(*plan.metric("net_profit"), "TakeProfit");
    EXPECT_EQ(plan.params, (std::vector<std::string>{"Profit", "StopLoss"}));
    EXPECT_TRUE(plan.ignored.empty());
}

// Row 0 is a gap: nine numbers in ten cells, exactly the ninety percent required.
std::string nine_of_ten(int r) {
    return r == 0 ? "" : std::to_string(r);
}
// A gap in row 0 and a text in row 1 leave eight numbers in ten cells, just under the limit.
std::string eight_of_ten(int r) {
    return r < 2 ? (r == 0 ? "" : "abc") : std::to_string(r);
}
std::string one_value_with_gaps(int r) {
    return r % 2 ? "" : "3";
}
std::string words(int r) {
    return r % 2 ? "EURUSD" : "GBPUSD";
}

TEST(AutoPlan, CandidateNeedsNinetyPercentNumbersAndTwoValues) {
    auto t = table_of({{"NineOfTen", nine_of_ten},
                       {"EightOfTen", eight_of_ten},
                       {"Constant", constant},
                       {"OneValueWithGaps", one_value_with_gaps},
                       {"Symbol", words},
                       {"FastPeriod", varied}},
                      10);
    AutoPlan plan = _auto_plan(t);
    EXPECT_TRUE(plan.metrics.empty());
    // Both conditions are needed: Constant has ten numbers but one value, while EightOfTen has
    // eight different values but too few numbers.
    EXPECT_EQ(plan.params, (std::vector<std::string>{"NineOfTen", "FastPeriod"}));
    EXPECT_EQ(plan.ignored,
              (std::vector<std::string>{"EightOfTen", "Constant", "OneValueWithGaps", "Symbol"}));
}

TEST(AutoPlan, NumberCellsCountLikeNumericTexts) {
    ExportTable t;
    t.names = {"Period", "Flag"};
    t.columns.resize(2);
    for (int r = 0; r < 10; ++r) {
        // The values 0, 1 and 2 repeat, yet the column is an input: it needs two distinct values,
        // not a new one in each row.
        t.columns[0].push_number(r % 3);
        t.columns[1].push_bool(r % 2 == 0);  // booleans are not numbers
    }
    AutoPlan plan = _auto_plan(t);
    EXPECT_EQ(plan.params, (std::vector<std::string>{"Period"}));
    EXPECT_EQ(plan.ignored, (std::vector<std::string>{"Flag"}));
}

TEST(AutoPlan, RepeatedMetricNameIsNotAnInput) {
    auto t = table_of({{"Profit", varied_real}, {"Profit", varied}, {"Lots", varied_real}}, 10);
    AutoPlan plan = _auto_plan(t);
    // The second Profit column has the name of the one already taken as net_profit. Unlike the
    // differently named column in FirstProfitLikeColumnWins, it appears in neither list, though it
    // varies.
    EXPECT_EQ(plan.metrics.size(), 1u);
    EXPECT_EQ(plan.params, (std::vector<std::string>{"Lots"}));
    EXPECT_TRUE(plan.ignored.empty());
}

// ---- public form -----------------------------------------------------------------------

TEST(ColumnPlanPublic, FieldOrderAndAbsentError) {
    ColumnPlan plan;
    plan.ok = true;
    plan.n_rows = 9;
    plan.all_columns = {"Profit", "Lots"};
    for (auto key : CANONICAL_METRICS) plan.metrics.emplace_back(std::string(key), "");
    // Index 5 has to be the place of net_profit, because the entries were added in the order of
    // CANONICAL_METRICS; if that order changes, the check of net_profit below fails.
    plan.metrics[5].second = "Profit";
    plan.params = {"Lots"};
    plan.preview = {{{"Profit", "12.5"}, {"Lots", "1"}}};
    plan.window_start = "2025-01-02";
    Json j = public_dict(plan);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The keys are read back in the order the object holds them, so this fixes the order of the
    // fields and not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "error", "n_rows", "all_columns", "metrics",
                                              "params", "ignored", "preview", "window_start",
                                              "window_end", "window_label"}));
    EXPECT_TRUE(j["error"].is_null());
    std::vector<std::string> metric_keys;
    for (auto it = j["metrics"].begin(); it != j["metrics"].end(); ++it)
        metric_keys.push_back(it.key());
    EXPECT_EQ(metric_keys,
              (std::vector<std::string>(CANONICAL_METRICS.begin(), CANONICAL_METRICS.end())));
    EXPECT_EQ(j["metrics"]["net_profit"], "Profit");
    EXPECT_EQ(j["preview"][0]["Profit"], "12.5");
    EXPECT_EQ(j["n_rows"], 9);
}

TEST(CellDisplayText, NumbersTextsAndGaps) {
    Column c;
    c.push_number(45.0);
    // This sum is not exactly 0.3 in binary floating point. The text has enough digits to give
    // back the same number, 0.30000000000000004, rather than a rounded 0.3.
    c.push_number(0.1 + 0.2);
    c.push_number(-3);
    c.push_missing();
    // A text cell is shown as it was written: the two zeros stay, while the number 45.0 above is
    // shown as 45.
    c.push_text("33272.00");
    c.push_bool(true);
    c.push_number(1.5e20);
    c.push_number(INFINITY);
    EXPECT_EQ(cell_display_text(c, 0), "45");
    EXPECT_EQ(cell_display_text(c, 1), "0.30000000000000004");
    EXPECT_EQ(cell_display_text(c, 2), "-3");
    EXPECT_EQ(cell_display_text(c, 3), "");
    EXPECT_EQ(cell_display_text(c, 4), "33272.00");
    EXPECT_EQ(cell_display_text(c, 5), "TRUE");
    EXPECT_EQ(cell_display_text(c, 6), "1.5e+20");
    EXPECT_EQ(cell_display_text(c, 7), "inf");
}

TEST(MetricLabels, FollowCanonicalOrder) {
    // The two tables are walked with one index, so a key added to CANONICAL_METRICS needs its
    // label at the same place in METRIC_LABELS.
    for (std::size_t i = 0; i < CANONICAL_METRICS.size(); ++i)
        EXPECT_EQ(METRIC_LABELS[i].key, CANONICAL_METRICS[i]);
    EXPECT_EQ(metric_label("drawdown"), "Max drawdown %");
    EXPECT_EQ(metric_label("expected_payoff"), "expected_payoff");
}

}  // namespace
}  // namespace hv::core
