/*
 * Pins the status, label and detail text that build_checklist gives for its eight lines. The table
 * tests start each case from clean_findings, change the values that one line depends on and
 * compare the result exactly through check_line. Those tests address lines by index, so they rest
 * on the order that the first test fixes. Many values sit on a threshold or just beside it, which
 * fixes both the side the boundary belongs to and how the number is rounded for display.
 */
#include "evaluate/checklist.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "evaluate/findings_fixture.hpp"

using namespace hv::evaluate;
using hv::evaluate::testing::clean_findings;

namespace {

// One change to the clean baseline and the exact line expected from it. The change is a
// std::function so that plain lambdas and ones that capture a helper fit in the same table.
struct Case {
    const char* what;
    std::function<void(Findings&)> change;
    std::string status;
    std::string label;
    std::string detail;
};

// Each case gets its own fresh findings, so one change cannot leak into the next. The line number
// is a zero-based index and must stay below 8, because operator[] does not check it.
void check_line(std::size_t line, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Findings f = clean_findings();
        c.change(f);
        auto items = build_checklist(f);
        // A wrong size must stop here, before the indexing below reads past the end. ASSERT
        // returns from this helper only, so the calling test still goes on to its next table.
        ASSERT_EQ(items.size(), 8u);
        EXPECT_EQ(items[line].status, c.status) << c.what;
        EXPECT_EQ(items[line].label, c.label) << c.what;
        EXPECT_EQ(items[line].detail, c.detail) << c.what;
    }
}

}  // namespace

// Moving, adding or removing a line breaks this test first; the indices passed to check_line then
// have to be changed with it.
TEST(Checklist, CleanResultPassesEveryLineInOrder) {
    auto items = build_checklist(clean_findings());
    const char* labels[] = {
        "Results landscape well sampled", "Statistically meaningful trade count",
        "Enough trades per optimized input", "Profit factor in a healthy (non-overfit) band",
        "Drawdown inside FTMO 2-Step max loss", "Every optimized input does something",
        "Optimum inside the tested ranges", "Recommendation sits on a plateau",
    };
    ASSERT_EQ(items.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(items[i].label, labels[i]);
        EXPECT_EQ(items[i].status, "pass") << labels[i];
    }
}

// The first flag decides a pass. The second one only separates warn from fail once the first is
// false.
TEST(Checklist, ItemStatus) {
    EXPECT_EQ(item(true, false, "a", "b").status, "pass");
    EXPECT_EQ(item(false, true, "a", "b").status, "warn");
    EXPECT_EQ(item(false, false, "a", "b").status, "fail");
}

TEST(Checklist, LandscapeSampling) {
    const std::string L = "Results landscape well sampled";
    // Both bounds are inclusive: 200 still passes and 80 still warns, while 79 fails. The 1250
    // case also fixes the thousands separator in the text.
    check_line(0, {
        {"1250", [](Findings& f) { f.n_distinct = 1250; }, "pass", L, "1,250 distinct results (target >= 200)"},
        {"200", [](Findings& f) { f.n_distinct = 200; }, "pass", L, "200 distinct results (target >= 200)"},
        {"150", [](Findings& f) { f.n_distinct = 150; }, "warn", L, "150 distinct results (target >= 200)"},
        {"80", [](Findings& f) { f.n_distinct = 80; }, "warn", L, "80 distinct results (target >= 200)"},
        {"79", [](Findings& f) { f.n_distinct = 79; }, "fail", L, "79 distinct results (target >= 200)"},
    });
}

TEST(Checklist, TradeCountAndTradesPerInput) {
    const std::string T = "Statistically meaningful trade count";
    // The status comes from the raw value and the text from the rounded one. So 99.6 is shown as
    // 100 but stays below the target, and the bounds themselves are 100 for a pass and 50 for a
    // warning.
    check_line(1, {
        {"100", [](Findings& f) { f.rec_trades = 100; }, "pass", T, "100 trades (target >= 100)"},
        {"99.6 prints 100 but warns", [](Findings& f) { f.rec_trades = 99.6; }, "warn", T, "100 trades (target >= 100)"},
        {"50", [](Findings& f) { f.rec_trades = 50; }, "warn", T, "50 trades (target >= 100)"},
        {"49", [](Findings& f) { f.rec_trades = 49; }, "fail", T, "49 trades (target >= 100)"},
        // Not in the export: not assessed, never judged on the stand-in 0.
        {"no trade column", [](Findings& f) { f.has_trades = false; f.rec_trades = 0; }, "warn", T,
         "not assessed: no trade-count column"},
    });
    const std::string P = "Enough trades per optimized input";
    // The ratio is shown with one decimal, so 19.96 reads 20.0 and still warns. A ratio of 10 is
    // the last to warn. In the final case 481 is far above the target and would pass if the count
    // of effective inputs were not looked at first.
    check_line(2, {
        {"20", [](Findings& f) { f.trades_per_input = 20; }, "pass", P, "20.0 per effective input (target >= 20)"},
        {"19.96", [](Findings& f) { f.trades_per_input = 19.96; }, "warn", P, "20.0 per effective input (target >= 20)"},
        {"10", [](Findings& f) { f.trades_per_input = 10; }, "warn", P, "10.0 per effective input (target >= 20)"},
        {"9.9", [](Findings& f) { f.trades_per_input = 9.9; }, "fail", P, "9.9 per effective input (target >= 20)"},
        {"no trade column", [](Findings& f) { f.has_trades = false; f.trades_per_input = 0; }, "warn", P,
         "not assessed: no trade-count column"},
        // No effective input: the trade count is no evidence per input.
        {"no effective input", [](Findings& f) { f.n_effective_inputs = 0; f.trades_per_input = 481; },
         "warn", P, "not measured: no optimised input varies"},
    });
}

TEST(Checklist, ProfitFactorBand) {
    const std::string L = "Profit factor in a healthy (non-overfit) band";
    // The band is closed at both ends, 1.2 and 3.0 included, and is left on either side through a
    // warning. Above it, 3.5 warns and 4.2 fails, so a profit factor can fail for being too high.
    // Without the column, the 1.0 in the findings must not show up as a measured value.
    check_line(3, {
        {"1.2", [](Findings& f) { f.med_pf = 1.2; }, "pass", L, "PF 1.20 (healthy 1.2-3.0)"},
        {"3.0", [](Findings& f) { f.med_pf = 3.0; }, "pass", L, "PF 3.00 (healthy 1.2-3.0)"},
        {"3.5", [](Findings& f) { f.med_pf = 3.5; }, "warn", L, "PF 3.50 (healthy 1.2-3.0)"},
        {"1.05", [](Findings& f) { f.med_pf = 1.05; }, "warn", L, "PF 1.05 (healthy 1.2-3.0)"},
        {"4.2", [](Findings& f) { f.med_pf = 4.2; }, "fail", L, "PF 4.20 (healthy 1.2-3.0)"},
        {"no PF column", [](Findings& f) { f.has_pf = false; f.med_pf = 1.0; }, "warn", L,
         "not assessed: no profit-factor column"},
    });
}

// The line has two labels. The firm wording needs both a firm limit and a drawdown column; if
// either is absent, the general wording is used.
TEST(Checklist, DrawdownLine) {
    const std::string A = "Drawdown inside FTMO 2-Step max loss";
    const std::string B = "Drawdown in a tradeable range";
    // Takes the limit and the firm's name away together, so the findings stay consistent. The
    // lambdas below capture it by value, since they are stored in the table.
    auto no_firm = [](Findings& f) { f.firm_max_loss.reset(); f.firm_label = "No prop firm"; };
    // With a limit, the bounds move with it: 8.0 warns against 10, but 8.7 passes against 12.5.
    // Reaching the limit already fails, as 10.0 does. Without a firm the bounds are fixed, with 20
    // passing, 30 warning and 30.1 failing. A measured drawdown of zero warns rather than passes.
    check_line(4, {
        {"7.0 under limit", [](Findings& f) { f.med_dd = 7.0; }, "pass", A, "DD 7.0% vs 10% limit"},
        {"8.0 under limit", [](Findings& f) { f.med_dd = 8.0; }, "warn", A, "DD 8.0% vs 10% limit"},
        {"10.0 under limit", [](Findings& f) { f.med_dd = 10.0; }, "fail", A, "DD 10.0% vs 10% limit"},
        {"limit 12.5", [](Findings& f) { f.firm_max_loss = 12.5; f.med_dd = 8.7; }, "pass", A, "DD 8.7% vs 12.5% limit"},
        {"20 without firm", [=](Findings& f) { no_firm(f); f.med_dd = 20.0; }, "pass", B, "DD 20.0%"},
        {"30 without firm", [=](Findings& f) { no_firm(f); f.med_dd = 30.0; }, "warn", B, "DD 30.0%"},
        {"30.1 without firm", [=](Findings& f) { no_firm(f); f.med_dd = 30.1; }, "fail", B, "DD 30.1%"},
        {"zero drawdown", [=](Findings& f) { no_firm(f); f.med_dd = 0.0; }, "warn", B, "DD 0.0%"},
        {"no drawdown column", [=](Findings& f) { no_firm(f); f.has_dd = false; f.med_dd = 0.0; }, "warn", B,
         "not assessed: no drawdown column"},
        {"firm but no drawdown column", [](Findings& f) { f.has_dd = false; f.med_dd = 0.0; }, "warn", B,
         "not assessed: no drawdown column"},
    });
}

// Even eleven dead inputs out of fourteen give a warning and not a failure. The same holds for
// inputs whose optimum lies at a range edge.
TEST(Checklist, DeadAndEdgeInputsOnlyWarn) {
    const std::string D = "Every optimized input does something";
    check_line(5, {
        {"eleven dead", [](Findings& f) {
             f.n_inputs = 14;
             // The baseline has no dead inputs, so these eleven names are the whole list and the
             // text must count exactly 11.
             for (int i = 0; i < 11; ++i) f.dead.push_back("In" + std::to_string(i));
         }, "warn", D, "11 of 14 inputs had no effect"},
        // Nothing analysed: nothing shown to do something, so no pass.
        {"no input", [](Findings& f) { f.n_inputs = 0; f.n_effective_inputs = 0; }, "warn", D,
         "no optimised input analysed"},
    });
    const std::string E = "Optimum inside the tested ranges";
    check_line(6, {
        {"two at an edge", [](Findings& f) { f.hi_edge = {"Period", "Stop"}; }, "warn", E,
         "2 impactful input(s) at a range edge"},
    });
    // The unchanged baseline has no case in the tables above, so its wording is checked directly
    // here.
    EXPECT_EQ(build_checklist(clean_findings())[5].detail, "no dead inputs found");
    EXPECT_EQ(build_checklist(clean_findings())[6].detail, "no impactful input at an edge");
}

TEST(Checklist, Plateau) {
    const std::string L = "Recommendation sits on a plateau";
    // A score of 70 passes and 45 warns, again judged before rounding: 44.9 is shown as 45 but
    // fails, while a true 45 only warns.
    check_line(7, {
        {"70", [](Findings& f) { f.plateau_score = 70; }, "pass", L, "plateau score 70/100"},
        {"69.6", [](Findings& f) { f.plateau_score = 69.6; }, "warn", L, "plateau score 70/100"},
        {"45", [](Findings& f) { f.plateau_score = 45; }, "warn", L, "plateau score 45/100"},
        {"44.9", [](Findings& f) { f.plateau_score = 44.9; }, "fail", L, "plateau score 45/100"},
        // No tested neighbours: the placeholder 100 is no plateau.
        {"no input varies", [](Findings& f) {
             // With plateau_measured off, the score is ignored and the number of effective inputs
             // picks the reason. Zero means that nothing varies; the baseline's 4, kept in the
             // next case, leads to the text about neighbours.
             f.plateau_score = 100; f.plateau_measured = false; f.n_effective_inputs = 0;
         }, "warn", L, "not measured: no optimised input varies"},
        {"no neighbours", [](Findings& f) { f.plateau_score = 100; f.plateau_measured = false; },
         "warn", L, "not measured: the recommended pass has no tested neighbours"},
    });
}
