// The recommendation stage: neighbours and plateau score, the per-input records and their order,
// the recommended-pass row, the window and the trade rate.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "evaluate/prepare.hpp"
#include "evaluate/recommend.hpp"

namespace hv::evaluate {
namespace {

// Checks the step from a chosen profile to a recommended pass and the figures reported around it.
// The helpers fill a Context by hand with what a case needs, and the tests then call a single
// stage, such as summarise_neighbours, param_rec, pass_row or settle_window, or recommend, which
// picks the pass itself. The stages share that context: ctx.rec holds the pick and its neighbours,
// which the other figures are measured against. Each set_metric call also sets the row count, so
// the columns of one context need equal lengths. To detect a date from an export, read_export_head
// has to run before settle_window.
void set_metric(Context& ctx, Metric m, std::vector<double> values) {
    // The size is taken before the values are moved into the column.
    ctx.metrics.rows = values.size();
    ctx.metrics.mapped[static_cast<int>(m)] = true;
    ctx.metrics.columns[static_cast<int>(m)] = std::move(values);
}

Context with_neighbours(std::vector<double> pf, std::vector<double> dd) {
    Context ctx;
    // An empty vector leaves the metric unmapped, which differs from a mapped column without
    // values.
    if (!pf.empty()) set_metric(ctx, Metric::profit_factor, std::move(pf));
    if (!dd.empty()) set_metric(ctx, Metric::drawdown, std::move(dd));
    ctx.rec.position = 0;
    // The neighbours are rows 1 to 3, so the columns need four rows; a test with fewer has to
    // clear the list.
    ctx.rec.info.neighbours = {1, 2, 3};
    return ctx;
}

TEST(Neighbours, EdgeRetentionAndDrawdownStabilityMakeThePlateauScore) {
    // Pick PF 1.5 against a neighbours' median of 1.25 keeps half the edge; the neighbours'
    // median drawdown of 12 against the pick's 8 holds 8/12 of it.
    Context ctx = with_neighbours({1.5, 1.2, 1.25, 1.3}, {8.0, 12.0, 11.0, 13.0});
    summarise_neighbours(ctx);
    // The edge is the part of the profit factor above 1: (1.25 - 1) / (1.5 - 1) = 0.5, so 50 %. A
    // plain ratio of 1.25 to 1.5 would give 83 %.
    EXPECT_DOUBLE_EQ(ctx.edge_retention, 50.0);
    EXPECT_NEAR(ctx.dd_stability, 100.0 * 8.0 / 12.0, 1e-12);
    EXPECT_NEAR(ctx.plateau_score, 0.6 * 50.0 + 0.4 * 100.0 * 8.0 / 12.0, 1e-12);
    EXPECT_EQ(ctx.neighbours.dump(), R"({"n":3,"pf_median":1.25,"dd_median":12.0,"pf_retention":50.0})");

    // The neighbours' median drawdown of 8 is below the pick's 12. The ratio of 1.5 is capped at
    // 100 %, so calmer neighbours earn no bonus: 0.6 x 50 + 0.4 x 100 = 70.
    Context calm = with_neighbours({1.5, 1.2, 1.25, 1.3}, {12.0, 8.0, 7.0, 9.0});
    summarise_neighbours(calm);
    EXPECT_DOUBLE_EQ(calm.dd_stability, 100.0);
    EXPECT_DOUBLE_EQ(calm.plateau_score, 70.0);
}

TEST(Neighbours, NetProfitStandsInForProfitFactor) {
    Context ctx;
    // Profit has no break-even of 1 to subtract, so retention is the plain ratio: the median of
    // 250, 500 and 900 is 500, half of the pick's 1000.
    set_metric(ctx, Metric::net_profit, {1000.0, 250.0, 500.0, 900.0});
    ctx.rec.info.neighbours = {1, 2, 3};
    summarise_neighbours(ctx);
    EXPECT_DOUBLE_EQ(ctx.edge_retention, 50.0);
    // Retention keeps its pf_ key although it comes from profit; the two medians are left out
    // because their columns are not mapped.
    EXPECT_EQ(ctx.neighbours.dump(), R"({"n":3,"pf_retention":50.0})");
    // No drawdown column: no stability was measured, so the plateau is the retention alone
    // (not 0.6 x 50 + 0.4 x a stand-in 100 = 70).
    EXPECT_DOUBLE_EQ(ctx.plateau_score, 50.0);
}

TEST(Neighbours, WithoutNeighboursEverythingStaysAtOneHundred) {
    Context ctx = with_neighbours({1.5, 1.2}, {8.0, 12.0});
    // Also needed because rows 2 and 3 do not exist in these two-row columns.
    ctx.rec.info.neighbours.clear();
    summarise_neighbours(ctx);
    EXPECT_DOUBLE_EQ(ctx.edge_retention, 100.0);
    EXPECT_DOUBLE_EQ(ctx.dd_stability, 100.0);
    EXPECT_DOUBLE_EQ(ctx.plateau_score, 100.0);
    EXPECT_EQ(ctx.neighbours.dump(), R"({"n":0})");
}

// One analysed input per column; the pick is position `pick`, the family every position.
Context with_inputs(std::vector<std::vector<double>> columns, std::vector<double> impact,
                    std::size_t pick) {
    Context ctx;
    const std::size_t n = columns.front().size();
    // A constant profit factor, so this metric cannot favour one position over another.
    set_metric(ctx, Metric::profit_factor, std::vector<double>(n, 1.2));
    for (std::size_t j = 0; j < columns.size(); ++j) {
        ctx.inputs.names.push_back("in" + std::to_string(j));
        const auto& col = columns[j];
        double lo = *std::min_element(col.begin(), col.end());
        double hi = *std::max_element(col.begin(), col.end());
        std::vector<double> sorted = col;
        std::sort(sorted.begin(), sorted.end());
        // Counts the different values in a sorted copy, since std::unique drops only adjacent
        // repeats: 1, 3, 3 counts as two tested values.
        auto n_values = std::unique(sorted.begin(), sorted.end()) - sorted.begin();
        ctx.tested_ranges.push_back({lo, hi, n_values});
        // The leading 7 is what param_rec later reports as the number of tests.
        ctx.no_effect.push_back({7, 0, false});
    }
    // Moved only after the loop, which still reads the columns.
    ctx.inputs.columns = std::move(columns);
    ctx.impact = std::move(impact);
    // Starts with no dead input; a test that wants one sets the flag after this helper returns.
    ctx.is_dead.assign(ctx.inputs.names.size(), false);
    ctx.rec.position = pick;
    ctx.rec.info.family_positions.resize(n);
    std::iota(ctx.rec.info.family_positions.begin(), ctx.rec.info.family_positions.end(), 0);
    return ctx;
}

TEST(ParamRec, IntegerAndRealRecommendedValuesAndTheRobustRange) {
    Context ctx = with_inputs({{10, 12, 14, 16, 18}, {0.1, 0.1234567, 0.3, 0.2, 0.4}}, {40.0, 60.0}, 2);
    // Replaces the pick of 2 given above, so the recommended values are 12 and 0.1234567.
    ctx.rec.position = 1;
    core::ParamRec integer = param_rec(ctx, 0);
    EXPECT_TRUE(integer.is_integer);
    // A whole-number input has to appear as 12, not 12.0, in the public form.
    EXPECT_EQ(core::public_dict(integer)["recommended"].dump(), "12");
    EXPECT_DOUBLE_EQ(integer.low, 12.0);   // 25th and 75th percentile of 10..18
    EXPECT_DOUBLE_EQ(integer.high, 16.0);
    EXPECT_DOUBLE_EQ(integer.tested_min, 10.0);
    EXPECT_DOUBLE_EQ(integer.tested_max, 18.0);
    EXPECT_EQ(integer.tests, 7);

    core::ParamRec real = param_rec(ctx, 1);
    EXPECT_FALSE(real.is_integer);
    // Recommended values keep 6 decimals while the range bounds keep 4, so the same 0.1234567
    // appears as 0.123457 here and as 0.1235 in low.
    EXPECT_EQ(real.recommended, 0.123457);
    EXPECT_EQ(core::public_dict(real)["recommended"].dump(), "0.123457");
    EXPECT_EQ(real.low, 0.1235);  // 0.1234567 rounded to 4 decimals
}

TEST(ParamRec, ImpactIsRoundedBeforeItIsLabelled) {
    Context ctx = with_inputs({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, {9.96, 2.96, 87.08}, 1);
    // The dead flag overrides the impact: 87.08 would otherwise be far above the 10.0 that already
    // reads High.
    ctx.is_dead[2] = true;
    // Drivers are matched by input name, here the "in" plus index that with_inputs assigns.
    ctx.dd_drivers = {"in1"};
    core::ParamRec a = param_rec(ctx, 0), b = param_rec(ctx, 1), c = param_rec(ctx, 2);
    EXPECT_DOUBLE_EQ(a.impact, 10.0);
    EXPECT_EQ(a.impact_label, "High");
    EXPECT_EQ(a.stability, "High");
    EXPECT_DOUBLE_EQ(b.impact, 3.0);
    EXPECT_EQ(b.impact_label, "Medium");
    EXPECT_TRUE(b.dd_driver);
    EXPECT_FALSE(a.dd_driver);
    EXPECT_EQ(c.impact_label, "No effect");
    EXPECT_TRUE(c.no_effect);
}

TEST(ParamRec, AtEdgeOnlyForImpactfulInputsWithThreeTestedValues) {
    struct Case {
        std::vector<double> values;
        double impact;
        std::size_t pick;
        const char* at_edge;
    };
    const Case cases[] = {
        {{1, 2, 3}, 5.0, 2, "max"},   // Medium, at the tested maximum
        {{1, 2, 3}, 50.0, 0, "min"},  // High, at the tested minimum
        {{1, 2, 3}, 50.0, 1, ""},     // inside the range
        {{1, 2, 3}, 2.0, 2, ""},      // Low
        {{1, 3, 3}, 50.0, 2, ""},     // only two tested values
    };
    for (const auto& c : cases) {
        // The range and the count of values come from the row itself, so 1, 3, 3 with pick 2 does
        // sit at its maximum, yet two tested values are too few to call it an edge.
        Context ctx = with_inputs({c.values}, {c.impact}, c.pick);
        EXPECT_EQ(param_rec(ctx, 0).at_edge, c.at_edge) << c.impact << " pick " << c.pick;
    }
    // An infinite tested maximum is no edge for a finite recommended value.
    Context unbounded = with_inputs({{1, 2, INFINITY}}, {50.0}, 1);
    EXPECT_EQ(param_rec(unbounded, 0).at_edge, "");
}

TEST(ParamRec, NoteSaysWhyTheValueAndTheRangeDisagree) {
    struct Case {
        std::vector<double> values;
        std::size_t pick;
        bool dead;
        const char* note;
    };
    // The family's range is its middle half: 12 to 16 of 10..18.
    const Case cases[] = {
        {{10, 12, 14, 16, 18}, 2, false, ""},                             // inside
        {{10, 12, 14, 16, 18}, 1, false, ""},                             // on the lower bound
        {{10, 12, 14, 16, 18}, 0, false, "outside the profile's range"},  // below
        {{10, 12, 14, 16, 18}, 4, false, "outside the profile's range"},  // above
        {{10, 12, 14, 16, 18}, 2, true, "no effect: any value"},
        {{10, 12, 14, 16, 18}, 0, true, "no effect: any value"},          // dead wins
        // A bound that rounds above the value (0.12345 -> 0.1235) is no reason for the note.
        {{0.12345, 0.12345, 0.2, 0.3, 0.3}, 1, false, ""},
    };
    for (const auto& c : cases) {
        Context ctx = with_inputs({c.values}, {40.0}, c.pick);
        // Set after the helper, which clears the flags. A dead input gets its own note even when
        // the value also lies outside the range.
        ctx.is_dead[0] = c.dead;
        const core::ParamRec p = param_rec(ctx, 0);
        EXPECT_EQ(p.note, c.note) << "pick " << c.pick << (c.dead ? " dead" : "");
    }
    // The note is the last key of the public form; every earlier key keeps its place.
    Json j = core::public_dict(param_rec(with_inputs({{1, 2, 3}}, {40.0}, 0), 0));
    // Reads the keys in stored order, because their order is checked and not just their presence.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "recommended", "is_integer", "low", "high",
                                              "impact", "impact_label", "dd_driver", "no_effect",
                                              "tests", "tested_min", "tested_max", "at_edge",
                                              "stability", "note"}));
}

TEST(Recommend, ParamsAreOrderedByLabelThenImpactAndEdgesKeepInputOrder) {
    Context ctx = with_inputs({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}},
                              {5.0, 30.0, 1.0, 0.0, 64.0}, 0);
    // The flag, the name list and n_inputs describe the same five inputs and have to agree.
    ctx.is_dead[3] = true;
    ctx.dead = {"in3"};
    ctx.n_inputs = 5;
    // Sorted, these are 0.3, 0.4, 0.5 and 0.9: the median is 0.45 and the interpolated 90th
    // percentile 0.78, which leaves 0.5 at position 0 as the pick.
    ctx.composite = {0.5, 0.9, 0.4, 0.3};  // only 0.5 lies in the median-to-90th band
    ctx.pass_rep = {0, 1, 2, 3};
    ctx.pass_ids = {1, 2, 3, 4};
    ctx.winning_positions = {0, 1, 2, 3};
    recommend(ctx, core::Window{"2024-01-01", "2024-01-31", ""});
    std::vector<std::string> order;
    for (const auto& p : ctx.params) order.push_back(p.name);
    // High comes first (64, then 30), followed by Medium (5), Low (1) and No effect.
    EXPECT_EQ(order, (std::vector<std::string>{"in4", "in1", "in0", "in2", "in3"}));
    // The pick is the first position, the minimum of every input: only impactful ones count.
    ASSERT_EQ(ctx.rec.position, 0u);
    // in2 is Low and in3 is dead, so both are left out. The rest follow input order, not the
    // sorted order of params.
    EXPECT_EQ(ctx.edge_inputs, (std::vector<std::string>{"in0", "in1", "in4"}));
}

TEST(PassRow, KeysFollowTheMappedMetricsAndMissingIdsUseThePosition) {
    Context ctx;
    // Net profit is set before profit factor on purpose: the row has its own key order, with pf
    // ahead of profit.
    set_metric(ctx, Metric::net_profit, {100.12345, 200.0});
    set_metric(ctx, Metric::profit_factor, {1.23456, 1.5});
    set_metric(ctx, Metric::sharpe, {0.5, 0.7});
    ctx.composite = {0.83333333, 0.5};
    ctx.pass_ids = {12.7, NAN};
    // The composite turns from a share into percent with one decimal, metrics keep three decimals,
    // and the id 12.7 is cut to 12.
    EXPECT_EQ(pass_row(ctx, 0).dump(),
              R"({"pass_id":12,"composite":83.3,"pf":1.235,"profit":100.123,"sharpe":0.5})");
    // A missing id falls back to the position counted from 1, so position 1 gives 2. An infinite
    // id is treated the same way below.
    EXPECT_EQ(pass_row(ctx, 1)["pass_id"], 2);
    ctx.pass_ids = {-3.9, INFINITY};
    EXPECT_EQ(pass_row(ctx, 0)["pass_id"], -3);  // the fraction is dropped toward zero
    EXPECT_EQ(pass_row(ctx, 1)["pass_id"], 2);
}

TEST(Recommend, WithoutInputsThePickIsTheBestCompositeOfTheProfile) {
    Context ctx;
    set_metric(ctx, Metric::profit_factor, {1.1, 1.6, 1.4, 1.6, 1.9});
    ctx.composite = {0.2, 0.8, 0.6, 0.8, 1.0};
    // Positions 1 and 3 are repeats of one result, so the four winning passes hold three distinct
    // results. Their tie at 0.8 goes to the earlier position.
    ctx.pass_rep = {0, 1, 2, 1, 3};
    ctx.pass_ids = {1, 2, 3, 4, 5};
    ctx.winning_positions = {0, 1, 2, 3};  // the best pass overall is in another profile
    recommend(ctx, std::nullopt);
    EXPECT_EQ(ctx.rec.position, 1u);
    EXPECT_EQ(ctx.rec.info.n_families, 1);
    EXPECT_EQ(ctx.rec.info.family_distinct, 3);
    EXPECT_FALSE(ctx.rec.info.family_passes.has_value());
    EXPECT_EQ(ctx.neighbours.dump(), R"({"n":0})");
    EXPECT_DOUBLE_EQ(ctx.plateau_score, 100.0);
    // Medians run over passes, repeats included: 1.1, 1.4, 1.6, 1.6 gives 1.5, where distinct
    // results alone would give 1.4.
    EXPECT_DOUBLE_EQ(ctx.med_pf, 1.5);
    EXPECT_DOUBLE_EQ(ctx.med_composite, 70.0);
    // Without a drawdown column the median is reported as 0.0.
    EXPECT_DOUBLE_EQ(ctx.med_dd, 0.0);
    EXPECT_EQ(ctx.rec_pass["pass_id"], 2);
}

TEST(Recommend, WhenEveryInputIsDeadThePickIsTheBestComposite) {
    Context ctx = with_inputs({{1, 2, 3, 4}, {4, 3, 2, 1}}, {0.0, 0.0}, 0);
    ctx.is_dead = {true, true};
    ctx.dead = {"in0", "in1"};
    ctx.n_inputs = 2;
    ctx.composite = {0.3, 0.5, 0.9, 0.4};
    ctx.pass_rep = {0, 1, 2, 3};
    ctx.pass_ids = {1, 2, 3, 4};
    ctx.winning_positions = {0, 1, 2, 3};
    recommend(ctx, std::nullopt);
    // Dead inputs span no space to search for families, so the pick falls back to the composite,
    // 0.9 at position 2.
    EXPECT_TRUE(ctx.input_space.empty());
    EXPECT_EQ(ctx.rec.position, 2u);
    EXPECT_EQ(ctx.rec.info.n_families, 1);
    EXPECT_EQ(ctx.neighbours.dump(), R"({"n":0})");
    EXPECT_DOUBLE_EQ(ctx.plateau_score, 100.0);
    // Dead inputs are still listed, each with its value at the pick.
    ASSERT_EQ(ctx.params.size(), 2u);
    EXPECT_EQ(ctx.params[0].impact_label, "No effect");
    EXPECT_DOUBLE_EQ(ctx.params[0].recommended, 3.0);  // in0 at the pick
}

TEST(Recommend, WinRateMedianSkipsMissingValuesOfTheChosenProfile) {
    Context ctx;
    set_metric(ctx, Metric::profit_factor, {1.1, 1.6, 1.4, 1.6});
    ctx.composite = {0.2, 0.8, 0.6, 0.8};
    ctx.pass_rep = {0, 1, 2, 1};
    ctx.pass_ids = {1, 2, 3, 4};
    ctx.winning_positions = {1, 2, 3};
    // Position 0 with 90.0 is outside the profile and position 2 is missing, so the median is
    // taken over 55.04 and 61.0: 58.02, reported as 58.0.
    ctx.winrate_kept = std::vector<double>{90.0, 55.04, NAN, 61.0};
    recommend(ctx, std::nullopt);
    EXPECT_DOUBLE_EQ(ctx.med_winrate, 58.0);
    // The same context runs again, so the earlier 58.0 must be overwritten; with no value left the
    // median is 0.0.
    ctx.winrate_kept = std::vector<double>{90.0, NAN, NAN, NAN};
    recommend(ctx, std::nullopt);
    EXPECT_DOUBLE_EQ(ctx.med_winrate, 0.0);
}

Context with_trades(bool trades) {
    Context ctx;
    if (trades) set_metric(ctx, Metric::trades, {46.0});
    set_metric(ctx, Metric::profit_factor, {1.3});
    // The recommended-pass row gets the same 46 trades as the column, as it would after a full
    // run.
    if (trades) ctx.rec_pass["trades"] = 46.0;
    return ctx;
}

TEST(Window, GivenDatesWinAndAMissingDateIsDetected) {
    const std::string_view meta = "<Title>MyEA XAUUSD,H1 2025.01.02-2025.12.31</Title>";
    Context both = with_trades(true);
    read_export_head(both, meta, "x.xml");
    settle_window(both, core::Window{"2024-01-01", "2024-01-31", ""});
    EXPECT_EQ(both.window.start, "2024-01-01");
    EXPECT_EQ(both.window.end, "2024-01-31");
    // With both dates given nothing is taken from the title, so its symbol and timeframe do not
    // become the label.
    EXPECT_EQ(both.window.label, "");
    // Weekdays with both ends included: four full weeks give 20, and 29 to 31 January add 3. New
    // Year's Day counts too. The rate is then 46 / 23 = 2.0.
    EXPECT_EQ(both.trading_days, 23);
    ASSERT_TRUE(both.trades_per_day.has_value());
    EXPECT_DOUBLE_EQ(*both.trades_per_day, 2.0);

    Context start_only = with_trades(true);
    read_export_head(start_only, meta, "x.xml");
    settle_window(start_only, core::Window{"2025-06-02", "", ""});
    EXPECT_EQ(start_only.window.start, "2025-06-02");
    // Only the missing end comes from the title, rewritten from dots to dashes; the label is then
    // taken from there as well.
    EXPECT_EQ(start_only.window.end, "2025-12-31");
    EXPECT_EQ(start_only.window.label, "XAUUSD,H1");

    Context none = with_trades(true);
    read_export_head(none, "Pass,Profit\n", "x.csv");
    settle_window(none, std::nullopt);
    EXPECT_TRUE(none.window.start.empty());
    EXPECT_EQ(none.trading_days, 0);
    // With zero trading days there is nothing to divide by, so the rate is absent, not zero.
    EXPECT_FALSE(none.trades_per_day.has_value());
}

TEST(Window, NoTradeRateWithoutATradeColumn) {
    Context ctx = with_trades(false);
    settle_window(ctx, core::Window{"2024-01-01", "2024-01-31", ""});
    // The days depend on the dates alone; only the rate needs trades.
    EXPECT_EQ(ctx.trading_days, 23);
    EXPECT_FALSE(ctx.trades_per_day.has_value());
}

}  // namespace
}  // namespace hv::evaluate
