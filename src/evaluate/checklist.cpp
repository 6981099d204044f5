#include "evaluate/checklist.hpp"

#include "core/format.hpp"

namespace hv::evaluate {

using core::fixed;
using core::integer;

core::ChecklistItem item(bool pass, bool warn, std::string label, std::string detail) {
    return {std::move(label), pass ? "pass" : (warn ? "warn" : "fail"), std::move(detail)};
}

std::vector<core::ChecklistItem> build_checklist(const Findings& f) {
    std::vector<core::ChecklistItem> out;
    const double distinct = static_cast<double>(f.n_distinct);
    out.push_back(item(distinct >= 200, distinct >= 80, "Results landscape well sampled",
                       core::thousands(distinct) + " distinct results (target >= 200)"));

    out.push_back(item(f.has_trades && f.rec_trades >= 100, f.has_trades && f.rec_trades >= 50,
                       "Statistically meaningful trade count",
                       fixed(f.rec_trades, 0) + " trades (target >= 100)"));

    out.push_back(item(f.trades_per_input >= 20, f.trades_per_input >= 10, "Enough trades per optimized input",
                       fixed(f.trades_per_input, 1) + " per effective input (target >= 20)"));

    const bool pf_healthy = 1.2 <= f.med_pf && f.med_pf <= 3.0;
    const bool pf_tolerable = 1.05 <= f.med_pf && f.med_pf <= 4.0;
    out.push_back(item(pf_healthy, pf_tolerable, "Profit factor in a healthy (non-overfit) band",
                       "PF " + fixed(f.med_pf, 2) + " (healthy 1.2-3.0)"));

    if (f.firm_max_loss && f.has_dd) {
        const double limit = *f.firm_max_loss;
        out.push_back(item(f.med_dd <= 0.7 * limit, f.med_dd < limit,
                           "Drawdown inside " + f.firm_label + " max loss",
                           "DD " + fixed(f.med_dd, 1) + "% vs " + core::general(limit) + "% limit"));
    } else {
        const bool tradeable = f.has_dd && 0.0 < f.med_dd && f.med_dd <= 20.0;
        const bool tolerable = f.has_dd && f.med_dd <= 30.0;
        out.push_back(item(tradeable, tolerable, "Drawdown in a tradeable range", "DD " + fixed(f.med_dd, 1) + "%"));
    }

    const std::size_t n_dead = f.dead.size();
    out.push_back(item(n_dead == 0, true, "Every optimized input does something",
                       n_dead == 0 ? "no dead inputs found"
                                   : integer(static_cast<long long>(n_dead)) + " of " + integer(f.n_inputs) +
                                         " inputs had no effect"));

    const std::size_t n_edge = f.hi_edge.size();
    out.push_back(item(n_edge == 0, true, "Optimum inside the tested ranges",
                       n_edge == 0 ? "no impactful input at an edge"
                                   : integer(static_cast<long long>(n_edge)) + " impactful input(s) at a range edge"));

    out.push_back(item(f.plateau_score >= 70, f.plateau_score >= 45, "Recommendation sits on a plateau",
                       "plateau score " + fixed(f.plateau_score, 0) + "/100"));
    return out;
}

}  // namespace hv::evaluate
