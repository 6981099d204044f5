/*
 * Judges the findings against fixed thresholds and words the outcome as eight lines. Each section
 * appends exactly one line whichever branch it takes, so the order and the count hold even when
 * measurements are missing. A missing measurement gives a warning, and the two lines on dead
 * inputs and range edges can warn but not fail.
 */
#include "evaluate/checklist.hpp"

#include "core/format.hpp"
#include "evaluate/scores.hpp"

namespace hv::evaluate {

using core::sentence_fixed;
using core::integer;

// pass is tested first, so callers may give a looser warn condition that overlaps it: 250 distinct
// results meet both >= 200 and >= 80 and pass, 120 warn, 79 fail.
core::ChecklistItem item(bool pass, bool warn, std::string label, std::string detail) {
    return {std::move(label), pass ? "pass" : (warn ? "warn" : "fail"), std::move(detail)};
}

std::vector<core::ChecklistItem> build_checklist(const Findings& f) {
    std::vector<core::ChecklistItem> out;
    const double distinct = static_cast<double>(f.n_distinct);
    out.push_back(item(distinct >= 200, distinct >= 80, "Results landscape well sampled",
                       core::thousands(distinct) + " distinct results (target >= 200)"));

    // A check whose measurement the export does not hold warns that it was not assessed; it
    // neither passes nor fails on a stand-in value.
    const auto not_assessed = [](std::string label, const char* why) {
        return item(false, true, std::move(label), std::string("not assessed: ") + why);
    };
    constexpr const char* NO_TRADES = "no trade-count column";

    const std::string trades_label = "Statistically meaningful trade count";
    out.push_back(f.has_trades ? item(f.rec_trades >= 100, f.rec_trades >= 50, trades_label,
                                      sentence_fixed(f.rec_trades, 0) + " trades (target >= 100)")
                               : not_assessed(trades_label, NO_TRADES));

    const std::string per_input_label = "Enough trades per optimized input";
    // Trades per input means nothing without a varying input, so that case is caught before the
    // ratio is judged.
    if (!f.has_trades)
        out.push_back(not_assessed(per_input_label, NO_TRADES));
    else if (f.n_effective_inputs == 0)
        out.push_back(item(false, true, per_input_label, "not measured: no optimised input varies"));
    else
        out.push_back(item(f.trades_per_input >= 20, f.trades_per_input >= 10, per_input_label,
                           sentence_fixed(f.trades_per_input, 1) + " per effective input (target >= 20)"));

    const std::string pf_label = "Profit factor in a healthy (non-overfit) band";
    // The healthy band lies inside the tolerable one, and both have an upper end: 2.0 passes, 3.5
    // warns, 4.2 fails, as does 1.0.
    const bool pf_healthy = 1.2 <= f.med_pf && f.med_pf <= 3.0;
    const bool pf_tolerable = 1.05 <= f.med_pf && f.med_pf <= 4.0;
    out.push_back(f.has_pf ? item(pf_healthy, pf_tolerable, pf_label,
                                  "PF " + sentence_fixed(f.med_pf, 2) + " (healthy 1.2-3.0)")
                           : not_assessed(pf_label, "no profit-factor column"));

    if (f.firm_max_loss && f.has_dd) {
        const double limit = *f.firm_max_loss;
        // With a limit of 10, a median drawdown of 7 passes, 8 warns and exactly 10 fails.
        out.push_back(item(f.med_dd <= 0.7 * limit, f.med_dd < limit,
                           "Drawdown inside " + f.firm_label + " max loss",
                           "DD " + sentence_fixed(f.med_dd, 1) + "% vs " + core::general(limit) + "% limit"));
    } else if (f.has_dd) {
        // A median of exactly 0 does not pass here; it warns, since it still meets the <= 30 test.
        out.push_back(item(0.0 < f.med_dd && f.med_dd <= 20.0, f.med_dd <= 30.0,
                           "Drawdown in a tradeable range", "DD " + sentence_fixed(f.med_dd, 1) + "%"));
    } else {
        out.push_back(not_assessed("Drawdown in a tradeable range", "no drawdown column"));
    }

    const std::size_t n_dead = f.dead.size();
    std::string dead_detail = "no dead inputs found";
    if (f.n_inputs == 0)
        dead_detail = "no optimised input analysed";
    else if (n_dead > 0)
        dead_detail = integer(static_cast<long long>(n_dead)) + " of " + integer(f.n_inputs) +
                      " inputs had no effect";
    // Without analysed inputs n_dead is 0 as well, so the n_inputs test keeps that case from
    // passing.
    out.push_back(item(n_dead == 0 && f.n_inputs > 0, true, "Every optimized input does something",
                       dead_detail));

    const std::size_t n_edge = f.hi_edge.size();
    out.push_back(item(n_edge == 0, true, "Optimum inside the tested ranges",
                       n_edge == 0 ? "no impactful input at an edge"
                                   : integer(static_cast<long long>(n_edge)) + " impactful input(s) at a range edge"));

    // The score starts at 100 in the Context, so an unmeasured plateau has to leave here before
    // the >= 70 test would pass it.
    if (!f.plateau_measured) {
        out.push_back(item(false, true, "Recommendation sits on a plateau",
                           "not measured: " + plateau_unmeasured_reason(f.n_effective_inputs)));
        return out;
    }
    out.push_back(item(f.plateau_score >= 70, f.plateau_score >= 45, "Recommendation sits on a plateau",
                       "plateau score " + sentence_fixed(f.plateau_score, 0) + "/100"));
    return out;
}

}  // namespace hv::evaluate
