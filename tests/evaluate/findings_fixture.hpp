// Measured values of a healthy evaluation under a 10 % firm limit: every checklist line passes
// and no warning but the all-clear is raised. Tests change one thing at a time.
#pragma once

#include "evaluate/findings.hpp"

namespace hv::evaluate::testing {

inline Findings clean_findings() {
    Findings f;
    f.n_distinct = 1250;
    f.has_trades = f.has_pf = f.has_dd = true;
    f.rec_trades = 300;
    f.trades_per_input = 75;
    f.n_inputs = 4;
    f.n_effective_inputs = 4;
    f.med_pf = 1.8;
    f.med_dd = 6.0;
    f.firm_max_loss = 10.0;
    f.firm_label = "FTMO 2-Step";
    f.plateau_score = 80;
    f.robust = true;
    f.candidate_fits = true;
    f.best_pf = f.chosen_pf = 1.8;
    f.best_dd = f.chosen_dd = 6.0;
    f.rec_dd = 5.5;
    f.nb_dd = 6.0;
    f.trades_per_day_known = true;
    return f;
}

}  // namespace hv::evaluate::testing
