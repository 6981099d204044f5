// The reliability score (six weighted sub-scores, a band and a colour) and the overfitting
// risk (a 0-100 rating with a band, a colour and its main cause). The scoring step reads plain
// values measured by the earlier stages, so it can be driven directly.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records.hpp"

namespace hv::evaluate {

// 0 when x <= lo (tested first), 100 when x >= hi, linear between.
double _lin_ramp(double x, double lo, double hi);
// 0 when x <= lo, 100 when x >= hi, linear in ln x between.
double _log_ramp(double x, double lo, double hi);

// One row of a band table: scores from `lower` up to (not including) `upper`.
struct Band {
    double lower;
    double upper;
    std::string label;
    std::string color;
};

// The top row ends at 101 so that a score of exactly 100 is "Very Good".
inline const std::vector<Band> QUALITY_BANDS = {
    {0, 20, "Very Poor", "#B4513E"}, {20, 40, "Poor", "#C0703C"},  {40, 60, "Fair", "#C99A3B"},
    {60, 80, "Good", "#8FA24E"},     {80, 101, "Very Good", "#4E8D6E"},
};

// (label, colour) of the first row with lower <= score < upper; the last row otherwise.
std::pair<std::string, std::string> _band_for(double score,
                                              const std::vector<Band>& bands = QUALITY_BANDS);

// Weight of each sub-score, in sub-score order; they sum to 1.
inline const std::vector<std::pair<std::string, double>> weights = {
    {"landscape", 0.10}, {"evidence", 0.30},    {"plateau", 0.20},
    {"overfit", 0.20},   {"consistency", 0.05}, {"ddfit", 0.15},
};

// What the scoring step reads (unrounded unless said otherwise).
struct ScoreInputs {
    long long n_distinct = 0;
    long long n_passes = 0;
    int n_effective_inputs = 0;
    bool has_trades = false;
    bool has_pf = false;
    bool has_dd = false;
    bool has_rf = false;
    bool has_sharpe = false;
    bool has_profit = false;
    std::optional<double> firm_max_loss;  // percent; absent without a firm limit
    std::string firm_label;
    // Medians of the chosen profile's passes (an unmapped metric keeps its default).
    double med_pf = 1.0;
    double med_rf = 0.0;
    double med_sharpe = 0.0;
    double med_profit = 0.0;
    double med_dd = 0.0;
    double med_trades = 0.0;
    std::string chosen_fit = "n/a";      // the chosen profile's firm fit
    std::optional<double> rec_trades;    // the recommended pass's trades, when trades are mapped
    double rec_dd = 0.0;                 // the recommended pass's drawdown %
    double edge_retention = 100.0;       // percent
    std::optional<double> nb_dd;         // neighbours' median drawdown (2 decimals), when present
    double plateau_score = 100.0;
    // The recommended pass has tested neighbours, so its plateau was measured; without them
    // the retention and plateau above are placeholders that earn no marks.
    bool plateau_measured = true;
};

// Why the plateau could not be measured, for the sub-score and the checklist.
std::string plateau_unmeasured_reason(int n_effective_inputs);

struct ScoreResult {
    std::vector<core::SubScore> subscores;  // landscape, evidence, plateau, overfit, consistency, ddfit
    double quality = 0.0;                   // unrounded weighted sum
    std::string quality_band;
    std::string quality_color;
    double overfit_raw = 0.0;              // unrounded
    std::string overfit_band;
    std::string overfit_color;
    std::string overfit_driver;             // empty when the risk is below 30
    std::string dd_fit = "n/a";
    double rec_trades = 0.0;
    double trades_per_input = 0.0;          // unrounded
};

ScoreResult compute_scores(const ScoreInputs& in);

}  // namespace hv::evaluate
