// The measured values that the readiness checklist and the warnings judge, gathered from the
// earlier stages as plain values (unrounded unless said otherwise).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hv::evaluate {

struct Findings {
    long long n_distinct = 0;
    bool has_trades = false;
    bool has_pf = false;
    bool has_dd = false;
    double rec_trades = 0.0;        // the recommended pass's trades (0 without a trade column)
    double trades_per_input = 0.0;
    int n_inputs = 0;               // analysed inputs
    int n_effective_inputs = 0;     // analysed inputs that are not dead
    std::vector<std::string> dead;  // dead inputs, sorted ascending
    std::vector<std::string> hi_edge;     // impactful inputs at a tested edge, in params order
    std::vector<std::string> dd_drivers;  // strongest first
    double med_pf = 1.0;            // chosen profile's medians
    double med_dd = 0.0;
    std::optional<double> firm_max_loss;  // percent; absent without a firm limit
    std::string firm_label;
    double plateau_score = 100.0;
    bool plateau_measured = true;   // the recommended pass has tested neighbours
    // Profiles.
    bool robust = true;             // some profile passed the robustness gate
    bool candidate_fits = false;    // some candidate profile has fit "fits" or "tight"
    bool chose_other_profile = false;   // the chosen profile is not the highest-scoring one
    std::optional<double> best_pf;  // medians stored in the highest-scoring profile's row
    std::optional<double> best_dd;
    std::optional<double> chosen_pf;    // and in the chosen profile's row
    std::optional<double> chosen_dd;
    int n_families = 1;             // parameter families in the chosen profile
    // The recommended pass and its tested neighbours.
    double rec_dd = 0.0;            // the recommended pass's own drawdown %
    std::optional<double> nb_dd;    // the neighbours' median drawdown, when known
    bool trades_per_day_known = false;
};

}  // namespace hv::evaluate
