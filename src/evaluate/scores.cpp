/*
 * Turns the values measured for one evaluation into a reliability score and an overfitting rating.
 * compute_scores first settles the trade count and trades per input, because overfitting_risk and
 * the evidence sub-score both read them. It then appends one sub-score per topic to out.subscores,
 * each 0 to 100, and finally adds them up with the weight at the same index. The order of the
 * appends therefore has to match the order of `weights`. Metrics the export lacks get fixed
 * fallback marks or drop out of the count instead of stopping the scoring.
 */
#include "evaluate/scores.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"

namespace hv::evaluate {

using core::sentence_fixed;
using core::general;
using core::thousands;

double _lin_ramp(double x, double lo, double hi) {
    // Testing lo first also covers lo == hi: one of the two returns is taken and the division by
    // zero is never reached.
    if (x <= lo) return 0.0;
    if (x >= hi) return 100.0;
    return (x - lo) / (hi - lo) * 100.0;
}

double _log_ramp(double x, double lo, double hi) {
    if (x <= lo) return 0.0;
    if (x >= hi) return 100.0;
    // Both bounds must be above 0 for the logarithms. Equal ratios earn equal marks: between 30
    // and 600, about 134 scores 50, since 134/30 and 600/134 are nearly the same.
    return (std::log(x) - std::log(lo)) / (std::log(hi) - std::log(lo)) * 100.0;
}

// Needs at least one row, because the fallback reads bands.back().
std::pair<std::string, std::string> _band_for(double score, const std::vector<Band>& bands) {
    for (const auto& b : bands)
        if (b.lower <= score && score < b.upper) return {b.label, b.color};
    return {bands.back().label, bands.back().color};
}

namespace {

struct Overfit {
    double risk = 0.0;
    std::string driver;
};

// The largest of three risks; on a tie the earlier one names the driver.
Overfit overfitting_risk(const ScoreInputs& in, double trades_per_input) {
    // Risk falls from 100 at 5 trades per input to 0 at 30, so 10 per input gives (30 - 10) / 25 *
    // 100 = 80. Without a trade column the risk is a flat 40, which lands in the Medium band.
    const double ev_risk =
        in.has_trades ? std::clamp((30.0 - trades_per_input) / 25.0 * 100.0, 0.0, 100.0) : 40.0;
    const double pf_risk = in.has_pf ? _lin_ramp(in.med_pf, 2.5, 5.0) : 0.0;
    // Keeping 80% of the edge or more is no risk, 20% or less is full risk, and 50% gives 50.
    const double spike_risk = std::clamp((80.0 - in.edge_retention) / 60.0 * 100.0, 0.0, 100.0);
    const std::pair<double, const char*> risks[] = {
        {ev_risk, "too few trades per input"},
        {pf_risk, "implausibly high profit factor"},
        {spike_risk, "isolated peak (nearby settings much worse)"},
    };
    // Starts from the first risk, so a driver is named even when all three are 0; compute_scores
    // blanks it below 30.
    Overfit out{risks[0].first, risks[0].second};
    for (const auto& [risk, driver] : risks)
        if (risk > out.risk) out = {risk, driver};
    return out;
}

core::SubScore drawdown_subscore(const ScoreInputs& in) {
    core::SubScore s{"ddfit", in.firm_max_loss ? "Drawdown vs limit" : "Drawdown sanity", 0.0, ""};
    // Has to return before the near-zero test below, which would otherwise judge a drawdown that
    // was not measured.
    if (!in.has_dd) {
        s.score = 45.0;
        s.detail = "Drawdown column not mapped";
        return s;
    }
    const double d = in.med_dd;
    if (in.firm_max_loss) {
        const double limit = *in.firm_max_loss;
        // Full marks up to 70% of the limit, then a straight fall to 0 at the limit. With a limit
        // of 10, a drawdown of 8.5 leaves 1.5 of the 3 points of margin and scores 50.
        s.score = d <= 0.7 * limit ? 100.0 : _lin_ramp(limit - d, 0.0, 0.3 * limit);
        s.detail = "Profile drawdown " + sentence_fixed(d, 1) + "% vs " + in.firm_label + " max loss " +
                   general(limit) + "%";
    } else {
        // Each point above 15% costs 3.2 marks: 25% scores 68, and from 40% on the floor of 20
        // holds.
        s.score = d <= 15.0 ? 100.0 : std::clamp(100.0 - (d - 15.0) * 3.2, 20.0, 100.0);
        s.detail = "Profile drawdown " + sentence_fixed(d, 1) + "%";
    }
    // Comes last because it overrides the score and detail of both branches above: a near-zero
    // drawdown would otherwise earn 100.
    if (d <= 0.5) {
        s.score = 25.0;
        s.detail = "DD " + sentence_fixed(d, 1) + "% is implausibly low — check the data";
    }
    return s;
}

}  // namespace

std::string plateau_unmeasured_reason(int n_effective_inputs) {
    return n_effective_inputs > 0 ? "the recommended pass has no tested neighbours"
                                  : "no optimised input varies";
}

ScoreResult compute_scores(const ScoreInputs& in) {
    ScoreResult out;
    out.rec_trades = in.has_trades ? in.rec_trades.value_or(in.med_trades) : in.med_trades;
    // With no effective input the trade count stands undivided, which avoids dividing by 0.
    out.trades_per_input =
        in.n_effective_inputs > 0 ? out.rec_trades / in.n_effective_inputs : out.rec_trades;

    const Overfit overfit = overfitting_risk(in, out.trades_per_input);
    out.overfit_raw = overfit.risk;
    // The same threshold of 30 decides the Medium band, whether a driver is named and the detail
    // of the overfit sub-score, so the three cannot disagree.
    const bool risk_shown = overfit.risk >= 30.0;
    out.overfit_driver = risk_shown ? overfit.driver : "";
    if (overfit.risk >= 60.0) {
        out.overfit_band = "High";
        out.overfit_color = "#B4513E";
    } else if (risk_shown) {
        out.overfit_band = "Medium";
        out.overfit_color = "#C99A3B";
    } else {
        out.overfit_band = "Low";
        out.overfit_color = "#4E8D6E";
    }

    // Every branch below appends exactly one entry, which keeps the six positions in step with
    // `weights`. For evidence, 165 trades over 11 inputs is 15 per input; both ramps give 50, so
    // the sub-score is 50.
    auto& subs = out.subscores;
    subs.push_back({"landscape", "Landscape sampling",
                    _log_ramp(static_cast<double>(std::max<long long>(in.n_distinct, 1)), 30.0, 600.0),
                    thousands(static_cast<double>(in.n_distinct)) + " distinct results from " +
                        thousands(static_cast<double>(in.n_passes)) + " passes"});

    // Without an effective input there is no evidence per input to measure: only the trade
    // count itself earns its half.
    if (in.has_trades && in.n_effective_inputs > 0)
        subs.push_back({"evidence", "Evidence per input",
                        0.5 * _lin_ramp(out.rec_trades, 30.0, 300.0) +
                            0.5 * _lin_ramp(out.trades_per_input, 5.0, 25.0),
                        sentence_fixed(out.rec_trades, 0) + " trades for " + core::integer(in.n_effective_inputs) +
                            " effective inputs (" + sentence_fixed(out.trades_per_input, 1) + " per input)"});
    else if (in.has_trades)
        subs.push_back({"evidence", "Evidence per input", 0.5 * _lin_ramp(out.rec_trades, 30.0, 300.0),
                        sentence_fixed(out.rec_trades, 0) +
                            " trades; evidence per input cannot be measured: no optimised input varies"});
    else
        subs.push_back({"evidence", "Evidence per input", 40.0,
                        "Trade count column not mapped — evidence unverified"});

    if (in.plateau_measured) {
        std::string plateau_detail = "Nearby tested settings keep " + sentence_fixed(in.edge_retention, 0) + "% of the edge";
        if (in.nb_dd)
            plateau_detail += "; their drawdown " + sentence_fixed(*in.nb_dd, 1) + "% vs " + sentence_fixed(in.rec_dd, 1) + "% here";
        subs.push_back({"plateau", "Plateau robustness", in.plateau_score, plateau_detail});
    } else {
        subs.push_back({"plateau", "Plateau robustness", 0.0,
                        "Cannot be measured: " + plateau_unmeasured_reason(in.n_effective_inputs)});
    }

    subs.push_back({"overfit", "Overfitting resistance", 100.0 - overfit.risk,
                    risk_shown ? "Main risk: " + overfit.driver : "No dominant overfitting signal"});

    // Only the metrics the export holds take part: an absent one neither agrees nor disagrees.
    // Profit factor or net profit is always there, so at least one is judged.
    const int agreeing = (in.has_pf && in.med_pf > 1.0) + (in.has_rf && in.med_rf > 0.0) +
                         (in.has_sharpe && in.med_sharpe > 0.0) + (in.has_profit && in.med_profit > 0.0);
    // The floor of 1 guards the division below. Three of four metrics agreeing gives 75.
    const int judged = std::max(in.has_pf + in.has_rf + in.has_sharpe + in.has_profit, 1);
    subs.push_back({"consistency", "Metric agreement", 100.0 * agreeing / judged,
                    core::integer(agreeing) + "/" + core::integer(judged) +
                        " headline metrics point the same way"});

    subs.push_back(drawdown_subscore(in));

    // Pairs by position, not by key: an evidence score of 40 adds 40 * 0.30 = 12.
    for (std::size_t i = 0; i < subs.size(); ++i) out.quality += subs[i].score * weights[i].second;
    std::tie(out.quality_band, out.quality_color) = _band_for(out.quality);

    out.dd_fit = in.firm_max_loss ? in.chosen_fit : "n/a";
    return out;
}

}  // namespace hv::evaluate
