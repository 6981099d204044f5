/*
 * Checks the findings of an evaluation one by one against fixed thresholds and collects a sentence
 * for each that applies. The order of the tests is the order of the list, except that a broken
 * firm limit is put at the front. The closing all-clear depends on the list still being empty, so
 * any new check belongs before it. Optional figures are either printed as "n/a" or read only after
 * a test that proves them present.
 */
#include "evaluate/warnings.hpp"

#include <algorithm>

#include "core/format.hpp"

namespace hv::evaluate {

using core::sentence_fixed;
using core::general;

namespace {

// The first `limit` names joined by ", ".
std::string join_first(const std::vector<std::string>& names, std::size_t limit) {
    // Names past the limit are dropped without a mark: ten names with a limit of 8 show the first
    // eight.
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

std::string pf_text(const std::optional<double>& pf) { return pf ? sentence_fixed(*pf, 2) : "n/a"; }
std::string dd_text(const std::optional<double>& dd) { return dd ? sentence_fixed(*dd, 1) : "n/a"; }

}  // namespace

// The floor of 0.1 keeps a recommended drawdown of 0 from making every neighbour look worse; there
// the neighbours must exceed 0.15. At 4% the median must be above 6%, and exactly 6% is not
// fragile. A true result also guarantees that nb_dd is present.
bool fragile(const Findings& f) { return f.nb_dd && *f.nb_dd > 1.5 * std::max(f.rec_dd, 0.1); }

std::vector<std::string> build_warnings(const Findings& f) {
    std::vector<std::string> w;
    const bool has_limit = f.firm_max_loss.has_value();
    // Empty without a firm limit. The sentence for chose_other_profile prints it without a test of
    // its own, so that flag must only be set together with a limit.
    const std::string limit = has_limit ? general(*f.firm_max_loss) : "";

    if (!f.robust)
        w.push_back("No sufficiently large, statistically significant profile was found. The recommendation "
                    "comes from the best available group — treat it as provisional.");
    if (f.chose_other_profile)
        w.push_back("The highest-scoring profile (PF " + pf_text(f.best_pf) + ", DD " + dd_text(f.best_dd) +
                    "%) exceeds " + f.firm_label + "'s " + limit +
                    "% max loss, so Halvenor recommends the best profile that fits (PF " + pf_text(f.chosen_pf) +
                    ", DD " + dd_text(f.chosen_dd) + "%).");
    // Without a drawdown column no profile can be judged against the limit: say so instead of
    // claiming that none keeps drawdown under it.
    if (has_limit && !f.candidate_fits && f.has_dd)
        w.insert(w.begin(), "No performance profile keeps drawdown under " + f.firm_label + "'s " + limit +
                                "% max loss. Reduce risk per trade or rework the strategy before a challenge.");
    // Cannot appear together with the warning above, since the two require opposite values of
    // has_dd.
    if (has_limit && !f.has_dd)
        w.push_back("The export has no drawdown column, so no profile could be checked against " +
                    f.firm_label + "'s " + limit + "% max loss.");
    // With no effective input there is no rate to quote, so the check is skipped. 90 trades over 6
    // inputs is 15.0 per input and warns; exactly 20 does not.
    if (f.has_trades && f.n_effective_inputs > 0 && f.trades_per_input < 20)
        w.push_back("Only " + sentence_fixed(f.trades_per_input, 1) + " trades per optimized input (" +
                    sentence_fixed(f.rec_trades, 0) + " trades, " + core::integer(f.n_effective_inputs) +
                    " effective inputs). Fewer inputs or a longer test window would make the result far more "
                    "trustworthy.");
    if (!f.dead.empty()) {
        // Sorts a copy because the findings are const. Sorting before the cut to eight makes the
        // names shown independent of the order they were found in; hi_edge below keeps its given
        // order.
        std::vector<std::string> sorted = f.dead;
        std::sort(sorted.begin(), sorted.end());  // by character code
        w.push_back("No effect in this run (identical results whatever their value): " + join_first(sorted, 8) +
                    ". Remove them or check the code paths they feed.");
    }
    if (!f.hi_edge.empty())
        w.push_back("Best value sits at the edge of the tested range: " + join_first(f.hi_edge, 6) +
                    ". Extend these ranges — the true optimum may lie outside.");
    const bool is_fragile = fragile(f);
    // Either finding is enough, and both share one warning. The first sentence names all the
    // drivers, or speaks in general terms when only the fragility is known.
    if (!f.dd_drivers.empty() || is_fragile) {
        std::string s = f.dd_drivers.empty()
                            ? "Drawdown is sensitive to the inputs around the recommended pass."
                            : "Drawdown is driven mainly by " + join_first(f.dd_drivers, f.dd_drivers.size()) + ".";
        // nb_dd may be dereferenced here only because fragile() has tested it.
        if (is_fragile)
            s += " Nearby tested settings average " + sentence_fixed(*f.nb_dd, 1) + "% drawdown versus " +
                 sentence_fixed(f.rec_dd, 1) + "% at the recommended pass, so the low drawdown is fragile.";
        s += " Keep these inputs fixed at the recommended values in out-of-sample tests.";
        w.push_back(s);
    }
    if (f.n_families > 1)
        w.push_back("The chosen profile contains " + core::integer(f.n_families) +
                    " distinct parameter setups; the recommendation comes from the broadest one rather than a "
                    "blend.");
    if (f.has_pf && f.med_pf > 3.0)
        w.push_back("Profit factor of " + sentence_fixed(f.med_pf, 2) + " is unusually high and often signals curve-fitting.");
    // has_dd comes first so that an unmapped drawdown is not reported as near zero. The cut at 0.5
    // is the one drawdown_subscore uses to lower its mark.
    if (f.has_dd && f.med_dd <= 0.5)
        w.push_back("Reported drawdown is near zero, which is rarely realistic — double-check the export.");
    // The trade rate needs a window and a trade count; a window alone cannot give it.
    if (!f.trades_per_day_known && !f.has_trades)
        w.push_back("The export has no trade-count column, so the challenge simulation cannot use your real "
                    "trade frequency — map the trade count on the column screen.");
    else if (!f.trades_per_day_known)
        w.push_back("Test window not detected — enter it on the column screen so the challenge simulation uses "
                    "your real trade frequency.");
    // Must remain the last check: it speaks only when nothing above added a warning, so the list
    // returned is never empty.
    if (w.empty())
        w.push_back("No major red flags detected. Confirm on a clean out-of-sample window before going live.");
    return w;
}

}  // namespace hv::evaluate
