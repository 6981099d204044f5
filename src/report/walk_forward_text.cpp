/*
 * Turns a walk-forward measurement into printable label and value pairs, and its verdict into a
 * colour. The order of the emplace_back calls is the order a reader sees. Optional figures that
 * are absent get wording in place of a number, so those rows stay in the list.
 */
#include "report/walk_forward_text.hpp"

#include "core/format.hpp"

namespace hv::report {

namespace {

const std::string NOT_MEASURED = "not measured";

// A relative rank in (0, 1) as a percentage, 100 % the best.
std::string rank_text(const std::optional<double>& rank) {
    // A rank of 0.25 prints as "25 %".
    return rank ? core::fixed(*rank * 100.0, 0) + " %" : NOT_MEASURED;
}

// Very small values are printed as a bound; 0.001 itself still prints as "p = 0.001".
std::string p_text(double p) { return p < 0.001 ? "p < 0.001" : "p = " + core::general(p); }

}  // namespace

std::vector<std::pair<std::string, std::string>> walk_forward_lines(const oos::WalkForward& w) {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("Passes compared", core::thousands(static_cast<double>(w.n_passes), 0));
    std::string rho = NOT_MEASURED;
    if (w.spearman) {
        rho = core::fixed(*w.spearman, 3);
        // The p-value is only looked at once there is a correlation for it to qualify.
        if (w.p_value) rho += " (" + p_text(*w.p_value) + ")";
    }
    out.emplace_back("Spearman rank correlation", rho);
    out.emplace_back("In-sample top tenth above the out-of-sample median",
                     w.top_decile_share
                         ? core::fixed(*w.top_decile_share * 100.0, 0) + " % (50 % = no information)"
                         : NOT_MEASURED);
    std::string best = rank_text(w.best_is_oos_rank);
    if (w.best_is_logit) best += " (logit " + core::fixed(*w.best_is_logit, 2) + ")";
    out.emplace_back("Best in-sample pass, out-of-sample rank (100 % = best)", best);
    // An absent rank has its own wording here, because it means the recommended pass was not
    // compared, which says more than "not measured".
    out.emplace_back("Recommended pass, out-of-sample rank",
                     w.recommended_oos_rank ? rank_text(w.recommended_oos_rank)
                                            : "not among the compared passes");
    out.emplace_back("Unmatched passes",
                     core::thousands(static_cast<double>(w.is_unmatched), 0) + " in-sample, " +
                         core::thousands(static_cast<double>(w.oos_unmatched), 0) +
                         " out-of-sample");
    out.emplace_back("Compared on", w.measure + " (" + w.source + ")");
    return out;
}

Rgb verdict_colour(const std::string& verdict) {
    // Verdicts are matched by their exact text against the shared constants, so rewording one
    // elsewhere without the constant drops it to the soft ink used for every other verdict.
    if (verdict == oos::WF_CARRIES_OVER) return GREEN;
    if (verdict == oos::WF_PARTLY) return AMBER;
    if (verdict == oos::WF_REVERSES) return RED;
    return INK_SOFT;
}

}  // namespace hv::report
