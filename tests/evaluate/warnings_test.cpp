/*
 * Checks which warnings build_warnings produces from a Findings value, their exact wording and
 * their order. Each test starts from clean_findings, which yields only the all-clear sentence, and
 * changes just the fields that one rule reads. Comparing the whole returned list, not searching
 * it, also proves that no second rule fired and that the all-clear disappears once there is a real
 * warning. Later tests combine rules to fix the order, the merged drawdown sentence and the limits
 * on listed names.
 */
#include "evaluate/warnings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "evaluate/findings_fixture.hpp"

using namespace hv::evaluate;
using hv::evaluate::testing::clean_findings;

namespace {

using Strings = std::vector<std::string>;

const std::string ALL_CLEAR = "No major red flags detected. Confirm on a clean out-of-sample window before going live.";
const std::string NOT_ROBUST =
    "No sufficiently large, statistically significant profile was found. The recommendation comes from the best "
    "available group — treat it as provisional.";
const std::string NO_FIT =
    "No performance profile keeps drawdown under FTMO 2-Step's 10% max loss. Reduce risk per trade or rework the "
    "strategy before a challenge.";
const std::string NO_WINDOW =
    "Test window not detected — enter it on the column screen so the challenge simulation uses your real trade "
    "frequency.";
// Starts with a space because it is appended to a finished sentence. Both drawdown warnings,
// drivers and fragile, end with it.
const std::string KEEP_FIXED = " Keep these inputs fixed at the recommended values in out-of-sample tests.";

void no_fitting_profile(Findings& f) {
    f.candidate_fits = false;
    // emplace returns a reference to the stored value, so this sets best_dd and med_dd to 12
    // together. With chosen_dd also at 12, every drawdown set here lies above the 10% limit.
    f.med_dd = f.best_dd.emplace(12.0);
    f.chosen_dd = 12.0;
}

}  // namespace

TEST(Warnings, CleanResultHasOnlyTheAllClear) {
    EXPECT_EQ(build_warnings(clean_findings()), Strings{ALL_CLEAR});
}

TEST(Warnings, EachRuleAlone) {
    struct Case {
        const char* what;
        std::function<void(Findings&)> change;
        std::string text;
    };
    // Each change must trip exactly one rule, so some cases set extra fields to keep a
    // neighbouring rule quiet. In the near-zero drawdown case the nearby 0.45 stays below 1.5 x
    // 0.4 = 0.6, otherwise the fragile sentence would be added.
    const Case cases[] = {
        {"not robust", [](Findings& f) { f.robust = false; }, NOT_ROBUST},
        {"firm passed over the best profile",
         [](Findings& f) {
             f.chose_other_profile = true;
             f.best_pf = 2.456;
             // Exactly halfway between two printed values and exact in binary, so it prints as
             // 11.2 and not 11.3; 2.456 prints as 2.46 and 6.04 as 6.0.
             f.best_dd = 11.25;
             f.chosen_pf = 1.7;
             f.chosen_dd = 6.04;
         },
         "The highest-scoring profile (PF 2.46, DD 11.2%) exceeds FTMO 2-Step's 10% max loss, so Halvenor "
         "recommends the best profile that fits (PF 1.70, DD 6.0%)."},
        {"no profile fits", no_fitting_profile, NO_FIT},
        {"few trades per input",
         [](Findings& f) {
             f.rec_trades = 57;
             f.n_effective_inputs = 3;
             // Set by hand to match 57 / 3 = 19.0, because the rule reads this field and does not
             // divide again. The rule fires below 20.
             f.trades_per_input = 19.0;
         },
         "Only 19.0 trades per optimized input (57 trades, 3 effective inputs). Fewer inputs or a longer test "
         "window would make the result far more trustworthy."},
        {"dead inputs", [](Findings& f) { f.dead = {"Alpha", "Beta"}; },
         "No effect in this run (identical results whatever their value): Alpha, Beta. Remove them or check the "
         "code paths they feed."},
        {"inputs at an edge", [](Findings& f) { f.hi_edge = {"Period", "Stop"}; },
         "Best value sits at the edge of the tested range: Period, Stop. Extend these ranges — the true optimum "
         "may lie outside."},
        {"drawdown drivers", [](Findings& f) { f.dd_drivers = {"Risk", "Period"}; },
         "Drawdown is driven mainly by Risk, Period." + KEEP_FIXED},
        {"several families", [](Findings& f) { f.n_families = 3; },
         "The chosen profile contains 3 distinct parameter setups; the recommendation comes from the broadest one "
         "rather than a blend."},
        {"high profit factor", [](Findings& f) { f.med_pf = 3.5; },
         "Profit factor of 3.50 is unusually high and often signals curve-fitting."},
        {"near-zero drawdown", [](Findings& f) { f.med_dd = 0.5; f.rec_dd = 0.4; f.nb_dd = 0.45; },
         "Reported drawdown is near zero, which is rarely realistic — double-check the export."},
        {"unknown trade rate", [](Findings& f) { f.trades_per_day_known = false; }, NO_WINDOW},
        // Without a drawdown column no profile fits the limit, yet none was shown to exceed it.
        {"firm limit, no drawdown column",
         [](Findings& f) {
             // The missing column takes precedence: with candidate_fits false and a firm limit
             // set, the warning that no profile fits would otherwise claim a breach that was never
             // measured.
             f.has_dd = false;
             f.med_dd = 0.0;
             f.candidate_fits = false;
         },
         "The export has no drawdown column, so no profile could be checked against FTMO 2-Step's 10% max "
         "loss."},
        // A window without a trade count still gives no trade rate: the trade count is missing.
        {"no trade column, rate unknown",
         [](Findings& f) {
             f.has_trades = false;
             f.trades_per_input = 0;
             // The missing trade column replaces the warning about the test window, since entering
             // a window would not give a trade rate without a trade count.
             f.trades_per_day_known = false;
         },
         "The export has no trade-count column, so the challenge simulation cannot use your real trade "
         "frequency — map the trade count on the column screen."},
    };
    for (const auto& c : cases) {
        Findings f = clean_findings();
        c.change(f);
        // A one-element list on the right makes an additional warning fail the case as well.
        EXPECT_EQ(build_warnings(f), Strings{c.text}) << c.what;
    }
}

TEST(Warnings, RulesThatDoNotFire) {
    struct Case {
        const char* what;
        std::function<void(Findings&)> change;
    };
    // Most cases sit exactly on a threshold or just past it, on the silent side: 20 trades per
    // input, a profit factor of 3.0, a drawdown of 0.51 where 0.5 fires, and neighbours at 6.0,
    // which equals 1.5 x 4.0. The others switch off the column, input or limit that a rule needs,
    // while a value that could trigger it stays in place.
    const Case cases[] = {
        // Trades per input matter only with a trade column; the trade rate is then unknown.
        {"no trade column, rate known", [](Findings& f) { f.has_trades = false; f.trades_per_input = 0; }},
        {"20 trades per input", [](Findings& f) { f.trades_per_input = 20; }},
        // No effective input: the trade count is no per-input figure.
        {"no effective input", [](Findings& f) { f.n_effective_inputs = 0; f.trades_per_input = 15; }},
        {"PF 3.0", [](Findings& f) { f.med_pf = 3.0; }},
        {"high PF default without a column", [](Findings& f) { f.has_pf = false; f.med_pf = 3.5; }},
        {"drawdown 0.51", [](Findings& f) { f.med_dd = 0.51; f.rec_dd = 0.5; f.nb_dd = 0.5; }},
        {"no drawdown column", [](Findings& f) { f.has_dd = false; f.med_dd = 0; f.firm_max_loss.reset(); }},
        {"no firm, nothing fits", [](Findings& f) { f.firm_max_loss.reset(); f.candidate_fits = false; }},
        {"neighbours at 1.5 x", [](Findings& f) { f.rec_dd = 4.0; f.nb_dd = 6.0; }},
    };
    for (const auto& c : cases) {
        Findings f = clean_findings();
        c.change(f);
        EXPECT_EQ(build_warnings(f), Strings{ALL_CLEAR}) << c.what;
    }
}

TEST(Warnings, NoFittingProfileStandsFirst) {
    Findings f = clean_findings();
    no_fitting_profile(f);
    f.robust = false;
    f.trades_per_day_known = false;
    // The order does not follow the order in which the fields were set. A missing fit comes even
    // before the robustness warning, whereas the passed-over profile in the next test comes after
    // it.
    EXPECT_EQ(build_warnings(f), (Strings{NO_FIT, NOT_ROBUST, NO_WINDOW}));
}

TEST(Warnings, AllRulesInOrder) {
    Findings f = clean_findings();
    f.robust = false;
    f.chose_other_profile = true;
    // Read directly by the rule and printed with one decimal as 5.0, whatever rec_trades and
    // n_effective_inputs hold.
    f.trades_per_input = 5;
    f.dead = {"Dead"};
    f.hi_edge = {"Edge"};
    f.dd_drivers = {"Risk"};
    f.n_families = 2;
    f.med_pf = 3.2;
    f.med_dd = 0.2;
    f.trades_per_day_known = false;
    Strings w = build_warnings(f);
    // Has to be fatal and equal to the length of starts, which the loop below indexes by the
    // position of the warning.
    ASSERT_EQ(w.size(), 10u);
    const char* starts[] = {"No sufficiently large", "The highest-scoring profile", "Only 5.0 trades",
                            "No effect in this run", "Best value sits", "Drawdown is driven mainly by Risk.",
                            "The chosen profile contains 2", "Profit factor of 3.20", "Reported drawdown",
                            "Test window not detected"};
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i].rfind(starts[i], 0), 0u) << w[i];
}

TEST(Warnings, FragileDrawdownSentence) {
    Findings f = clean_findings();
    f.rec_dd = 1.2;
    f.nb_dd = 2.0;  // 2.0 > 1.5 x 1.2
    // fragile and the warning text are checked on the same findings, so the two cannot drift
    // apart.
    EXPECT_TRUE(fragile(f));
    EXPECT_EQ(build_warnings(f),
              Strings{"Drawdown is sensitive to the inputs around the recommended pass. Nearby tested settings "
                      "average 2.0% drawdown versus 1.2% at the recommended pass, so the low drawdown is fragile." +
                      KEEP_FIXED});

    // With drivers known, their names replace the general opening sentence. The result is still
    // one warning, and the advice to keep inputs fixed appears once.
    f.dd_drivers = {"Risk"};
    EXPECT_EQ(build_warnings(f),
              Strings{"Drawdown is driven mainly by Risk. Nearby tested settings average 2.0% drawdown versus 1.2% "
                      "at the recommended pass, so the low drawdown is fragile." + KEEP_FIXED});

    // A pass with (almost) no drawdown is judged against 0.1.
    f.rec_dd = 0.0;
    f.nb_dd = 0.15;
    // The floor of 0.1 puts the threshold at 1.5 x 0.1 = 0.15, and the comparison is strict, so
    // 0.15 passes and 0.16 does not. Without the floor the threshold would be 0 and the smallest
    // nearby drawdown would count as fragile.
    EXPECT_FALSE(fragile(f));
    f.nb_dd = 0.16;
    EXPECT_TRUE(fragile(f));
    f.nb_dd.reset();
    // Without a nearby drawdown there is nothing to compare, so the answer is false.
    EXPECT_FALSE(fragile(f));
}

TEST(Warnings, NameCaps) {
    Findings f = clean_findings();
    // Eleven dead inputs, not in order: the first eight by character code are named.
    f.dead = {"k", "B", "j", "a", "C", "i", "h", "g", "f", "e", "d"};
    // Seven names against a limit of six, so E7 is dropped. This limit is separate from the eight
    // names allowed for dead inputs.
    f.hi_edge = {"E1", "E2", "E3", "E4", "E5", "E6", "E7"};
    Strings w = build_warnings(f);
    ASSERT_EQ(w.size(), 2u);
    // Capital letters have lower character codes, so B and C come before a. The names are sorted
    // before the cut, which is why i, j and k are lost and not the last ones in the input list.
    EXPECT_EQ(w[0],
              "No effect in this run (identical results whatever their value): B, C, a, d, e, f, g, h. Remove them "
              "or check the code paths they feed.");
    EXPECT_EQ(w[1],
              "Best value sits at the edge of the tested range: E1, E2, E3, E4, E5, E6. Extend these ranges — the "
              "true optimum may lie outside.");
}

TEST(Warnings, PassedOverProfileWithoutProfitFactor) {
    Findings f = clean_findings();
    f.has_pf = false;
    f.chose_other_profile = true;
    // The empty optionals must print as "n/a"; the warning still appears, because it rests on the
    // drawdowns of 12.0 and 6.0 against the limit of 10.
    f.best_pf.reset();
    f.chosen_pf.reset();
    f.best_dd = 12.0;
    f.chosen_dd = 6.0;
    EXPECT_EQ(build_warnings(f),
              Strings{"The highest-scoring profile (PF n/a, DD 12.0%) exceeds FTMO 2-Step's 10% max loss, so "
                      "Halvenor recommends the best profile that fits (PF n/a, DD 6.0%)."});
}
