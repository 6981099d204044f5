// The synthetic export generator: deterministic, readable by our readers, and true to the
// ground truth it reports (dead inputs change nothing, duplicates occur, metrics in range).
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/column_plan.hpp"
#include "core/numeric.hpp"
#include "ingest/detect_window.hpp"
#include "ingest/inspect_columns.hpp"
#include "ingest/readers.hpp"
#include "gen/generator.hpp"

namespace hv::gen {
namespace {

// Drains a fresh generator until next returns false. The same Pass is filled again on each call,
// and push_back stores a copy of it.
std::vector<Pass> all_passes(const GenOptions& o) {
    PassGenerator g(o);
    std::vector<Pass> out;
    Pass p;
    while (g.next(p)) out.push_back(p);
    return out;
}

// The outcome of a pass as one comparable key. The pass number and the inputs are left out, so two
// passes with equal results give equal vectors; result is left out too, being the profit plus a
// fixed 10000. The values are compared exactly, without a tolerance.
std::vector<double> metric_vector(const Pass& p) {
    return {p.profit,    p.profit_factor, p.recovery_factor, p.sharpe,
            p.equity_dd, p.trades,        p.expected_payoff, p.win_rate};
}

TEST(Generator, SameSeedSameBytesOtherSeedOtherBytes) {
    GenOptions o;
    o.passes = 300;
    o.seed = 11;
    // Whole files are compared byte for byte, so anything that varies between runs, such as a
    // clock time written into the xlsx container, would fail here.
    for (Format f : {Format::csv, Format::xml, Format::xlsx}) {
        std::string a = make_export(o, f), b = make_export(o, f);
        EXPECT_EQ(a, b) << extension(f);
    }
    // Only the seed differs, and one format is enough to show that it reaches the data.
    GenOptions other = o;
    other.seed = 12;
    EXPECT_NE(make_export(o, Format::csv), make_export(other, Format::csv));
}

TEST(Generator, DeadInputsChangeNoMetricAndDuplicatesOccur) {
    // The 7 inputs include the 3 dead ones, which leaves 4 live. With 3000 passes, combinations
    // are expected to come up again, and the checks at the end depend on that.
    GenOptions o;
    o.passes = 3000;
    o.inputs = 7;
    o.dead = 3;
    o.seed = 5;
    o.win_rate = true;
    PassGenerator g(o);
    const Truth& truth = g.truth();
    ASSERT_EQ(truth.dead_inputs().size(), 3u);
    ASSERT_EQ(truth.live_inputs().size(), 4u);

    std::map<std::vector<double>, std::vector<double>> by_live;  // live values -> metrics
    std::set<std::vector<double>> outcomes, combos;
    std::size_t dead_only_differences = 0;
    std::map<std::vector<double>, std::set<std::vector<double>>> dead_values_by_live;
    Pass p;
    while (g.next(p)) {
        std::vector<double> live, dead;
        for (std::size_t i = 0; i < truth.inputs.size(); ++i)
            (truth.inputs[i].dead ? dead : live).push_back(p.inputs[i]);
        // emplace keeps the metrics of the first pass seen with these live values. A later pass
        // with the same live values must match them exactly, whatever its dead inputs are; that is
        // what makes an input dead.
        auto [it, fresh] = by_live.emplace(live, metric_vector(p));
        if (!fresh) {
            EXPECT_EQ(it->second, metric_vector(p)) << "pass " << p.pass;
        }
        dead_values_by_live[live].insert(dead);
        outcomes.insert(metric_vector(p));
        combos.insert(p.inputs);

        EXPECT_GE(p.profit_factor, 0.35);
        EXPECT_LE(p.profit_factor, 3.2);
        EXPECT_GE(p.equity_dd, 2.0);
        EXPECT_LE(p.equity_dd, 40.0);
        EXPECT_GE(p.trades, 20.0);
        EXPECT_LE(p.trades, 2000.0);
        EXPECT_EQ(p.trades, std::floor(p.trades));
        // Result is the final balance for a deposit of 10000, so 250 profit gives 10250. The small
        // tolerance covers the rounding of the subtraction in floating point.
        EXPECT_NEAR(p.result - p.profit, 10000.0, 1e-6);
    }
    // Adds 1 for each set of live values that was seen with more than one set of dead values. Live
    // values met with dead sets A and B add 1; those met twice with A alone add nothing.
    for (const auto& [live, deads] : dead_values_by_live) dead_only_differences += deads.size() > 1;
    EXPECT_LT(combos.size(), o.passes);         // exact revisits
    EXPECT_GT(dead_only_differences, 0u);       // same live inputs, other dead inputs
    EXPECT_LT(outcomes.size(), combos.size());  // so fewer outcomes than combinations
    EXPECT_GT(outcomes.size(), 100u);           // yet a real landscape
}

TEST(Generator, LandscapeSpansLosersAndWinners) {
    GenOptions o;
    o.passes = 2000;
    o.seed = 3;
    // Both start beyond any profit factor to be expected, so the first pass replaces them. The
    // landscape must hold losing passes, below 1, as well as clear winners, above 2.
    double lo = 1e9, hi = -1e9;
    for (const Pass& p : all_passes(o)) {
        lo = std::min(lo, p.profit_factor);
        hi = std::max(hi, p.profit_factor);
    }
    EXPECT_LT(lo, 1.0);
    EXPECT_GT(hi, 2.0);
}

TEST(Generator, DistinctOptionGivesExactlyThatManyResults) {
    // Covers a single shared result, a small number and one close to the 800 passes. The set drops
    // repeats, so its size is the number of different outcomes and has to be met exactly.
    for (std::size_t distinct : {1u, 37u, 500u}) {
        GenOptions o;
        o.passes = 800;
        o.distinct = distinct;
        o.seed = 9;
        std::set<std::vector<double>> outcomes;
        for (const Pass& p : all_passes(o)) outcomes.insert(metric_vector(p));
        EXPECT_EQ(outcomes.size(), distinct);
    }
}

TEST(Generator, ManyInputsConstantsAndDroppedColumns) {
    // Constants come on top of the inputs while dead ones are counted within them, so the total is
    // 40 + 2 = 42 and the 10 dead inputs add nothing.
    GenOptions o;
    o.inputs = 40;
    o.dead = 10;
    o.constant = 2;
    o.drop_columns = {"Sharpe Ratio", "Custom"};
    o.win_rate = true;
    o.win_rate_fraction = true;
    o.passes = 50;
    Truth t = describe(o);
    EXPECT_EQ(t.inputs.size(), 42u);
    EXPECT_EQ(t.constant_inputs().size(), 2u);
    // The set merges equal names, so a repeated column name would make it smaller than the list.
    // With 42 inputs next to the metric columns, generated names could easily collide.
    std::set<std::string> names(t.columns.begin(), t.columns.end());
    EXPECT_EQ(names.size(), t.columns.size()) << "column names must be unique";
    EXPECT_FALSE(names.count("Sharpe Ratio"));
    EXPECT_FALSE(names.count("Custom"));
    EXPECT_TRUE(names.count("Win Rate"));

    core::ExportTable table = ingest::_read_any(make_export(o, Format::csv), "x.csv");
    ASSERT_EQ(table.names, t.columns);
    // The search ends because the names equal t.columns, where Win Rate was looked up just before.
    // The position is searched for since it shifts with the dropped columns.
    std::size_t win = 0;
    while (table.names[win] != "Win Rate") ++win;
    // With win_rate_fraction set, the column holds shares such as 0.55, not 55, and neither bound
    // itself may occur. NaN would fail both comparisons.
    for (double v : core::_to_numeric(table.columns[win])) {
        EXPECT_GT(v, 0.0);
        EXPECT_LT(v, 1.0);
    }
}

// Every format reads back through our readers with the columns and values of the passes.
TEST(Generator, EveryFormatReadsBack) {
    GenOptions o;
    o.passes = 120;
    o.inputs = 5;
    o.seed = 21;
    // The passes and the truth come from the base options and serve all variants, because the
    // variants change only how the file is written, not what it contains.
    const std::vector<Pass> passes = all_passes(o);
    const Truth truth = describe(o);
    // One way of writing the same passes. The flags matter to one format each: ss_index to the XML
    // workbook and inline_strings to xlsx.
    struct Variant {
        Format format;
        bool ss_index, inline_strings;
    };
    for (Variant v : {Variant{Format::csv, false, false}, Variant{Format::tsv, false, false},
                      Variant{Format::xml, false, false}, Variant{Format::xml, true, false},
                      Variant{Format::html, false, false}, Variant{Format::xlsx, false, false},
                      Variant{Format::xlsx, false, true}}) {
        GenOptions ov = o;
        ov.ss_index = v.ss_index;
        ov.xlsx_inline_strings = v.inline_strings;
        std::string name = "export" + std::string(extension(v.format));
        SCOPED_TRACE(name + (v.ss_index ? " with ss:Index" : "") +
                     (v.inline_strings ? " inline" : ""));
        core::ExportTable t = ingest::_read_any(make_export(ov, v.format), name);
        ASSERT_EQ(t.names, truth.columns);
        ASSERT_EQ(t.rows(), o.passes);
        // Finds a column by its name, so the checks below do not depend on column order, and
        // converts its cells to numbers.
        auto column = [&](const std::string& n) {
            for (std::size_t c = 0; c < t.width(); ++c)
                if (t.names[c] == n) return core::_to_numeric(t.columns[c]);
            return core::NumericColumn{};
        };
        auto pf = column("Profit Factor"), dd = column("Equity DD %"), custom = column("Custom");
        auto first_input = column(truth.inputs[0].name);
        for (std::size_t r = 0; r < passes.size(); ++r) {
            // Exact equality is intended: the numbers written to the file must read back as the
            // very same doubles in every format.
            EXPECT_EQ(pf[r], passes[r].profit_factor);
            EXPECT_EQ(dd[r], passes[r].equity_dd);
            EXPECT_EQ(first_input[r], passes[r].inputs[0]);
            // A skipped Custom cell reads as missing, and its neighbours stay in place.
            if (v.ss_index) {
                EXPECT_TRUE(std::isnan(custom[r]));
            } else {
                EXPECT_EQ(custom[r], 0.0);
            }
        }
    }
}

// The window is given with dots and must come back with dashes, from both the XML and the HTML
// title. Symbol and timeframe join into the label "EURUSD,M15".
TEST(Generator, TitleCarriesTheTestWindow) {
    GenOptions o;
    o.passes = 10;
    o.symbol = "EURUSD";
    o.timeframe = "M15";
    o.start = "2024.03.01";
    o.end = "2024.09.30";
    for (Format f : {Format::xml, Format::html}) {
        core::Window w = ingest::detect_window(make_export(o, f));
        EXPECT_EQ(w.start, "2024-03-01");
        EXPECT_EQ(w.end, "2024-09-30");
        EXPECT_EQ(w.label, "EURUSD,M15");
    }
    // Without the title no other part of the XML may look like a date range, so the window found
    // above is known to come from the title.
    o.title = false;
    EXPECT_TRUE(ingest::detect_window(make_export(o, Format::xml)).empty());
}

// Closes the loop from generated truth to proposed plan, with the whole plan compared rather than
// samples of it.
TEST(Generator, ColumnPlanFindsTheStrategy) {
    GenOptions o;
    o.passes = 400;
    o.inputs = 6;
    o.dead = 2;
    o.constant = 1;
    o.seed = 17;
    Truth truth = describe(o);
    core::ColumnPlan plan = ingest::inspect_columns(make_export(o, Format::xml), "opt.xml");
    ASSERT_TRUE(plan.ok) << plan.error.value_or("");
    EXPECT_EQ(plan.n_rows, 400);
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(plan.metrics, (std::vector<Pair>{{"profit_factor", "Profit Factor"},
                                               {"recovery_factor", "Recovery Factor"},
                                               {"sharpe", "Sharpe Ratio"},
                                               {"drawdown", "Equity DD %"},
                                               {"trades", "Trades"},
                                               {"net_profit", "Profit"}}));
    // Dead inputs stay in the expected list: their values vary, and nothing in the file says that
    // they have no effect. Only the constant input is left out.
    std::vector<std::string> optimised;
    for (const auto& in : truth.inputs)
        if (!in.constant) optimised.push_back(in.name);
    EXPECT_EQ(plan.params, optimised);
    // The order is that of the file: Pass and the two unused result columns first, then the
    // constant inputs. The comparison is exact, so a column put in neither list or in the wrong
    // one is noticed.
    std::vector<std::string> ignored = {"Pass", "Result", "Custom"};
    for (const auto& c : truth.constant_inputs()) ignored.push_back(c);
    EXPECT_EQ(plan.ignored, ignored);
    // The window and label were not set above, so these are the defaults of GenOptions; changing
    // those defaults changes these lines.
    EXPECT_EQ(plan.window_start, "2025-01-02");
    EXPECT_EQ(plan.window_end, "2025-12-31");
    EXPECT_EQ(plan.window_label, "XAUUSD,H1");
}

TEST(Generator, Mt4ReportFormsReadAsTheSamePasses) {
    GenOptions o;
    o.passes = 60;
    o.inputs = 4;
    o.constant = 1;
    o.seed = 5;
    const Truth truth = describe(o);
    const core::ExportTable html = ingest::_read_any(make_export(o, Format::mt4_html), "r.htm");
    const core::ExportTable text = ingest::_read_any(make_export(o, Format::mt4_text), "r.txt");
    // Seven fixed columns, then every input, constants included. The checks below rely on these
    // positions: column 0 is the pass number, column 6 is the drawdown in percent, and input i is
    // in column 7 + i.
    std::vector<std::string> names = {"Pass",          "Profit",     "Total trades", "Profit factor",
                                      "Expected Payoff", "Drawdown $", "Drawdown %"};
    for (const auto& in : truth.inputs) names.push_back(in.name);
    EXPECT_EQ(html.names, names);
    EXPECT_EQ(text.names, names);
    ASSERT_EQ(html.rows(), 60u);
    ASSERT_EQ(text.rows(), 60u);
    // A second generator with the same options replays the passes behind both reports, so row r of
    // each table belongs to the r-th pass drawn here.
    PassGenerator gen(o);
    Pass p;
    for (std::size_t r = 0; gen.next(p); ++r) {
        for (const core::ExportTable* t : {&html, &text}) {
            EXPECT_EQ(t->columns[0].number(r), static_cast<double>(p.pass));
            // The tolerance is half of the second decimal, as much as rounding to two decimals can
            // take away: 12.344 written as 12.34 is off by 0.004. Pass numbers and inputs get no
            // such allowance.
            EXPECT_NEAR(t->columns[6].number(r), p.equity_dd, 0.005);
            for (std::size_t i = 0; i < truth.inputs.size(); ++i)
                EXPECT_DOUBLE_EQ(t->columns[7 + i].number(r), p.inputs[i]) << truth.inputs[i].name;
        }
    }
    // The metadata must survive the HTML form as well. Expert, timeframe and start date are again
    // generator defaults.
    const core::ColumnPlan plan = ingest::inspect_columns(make_export(o, Format::mt4_html), "r.htm");
    ASSERT_TRUE(plan.export_metadata);
    EXPECT_EQ(plan.export_metadata->expert, "MyEA");
    EXPECT_EQ(plan.export_metadata->timeframe, "H1");
    EXPECT_EQ(plan.window_start, "2025-01-02");
}

}  // namespace
}  // namespace hv::gen
