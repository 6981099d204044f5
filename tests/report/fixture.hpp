// Hand-built inputs for the report tests: a typical successful EvalResult with every field the
// pages read, challenge results and an out-of-sample comparison.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "simulator/challenge.hpp"

namespace hv::report::testing {

using core::Json;

// Everything follows from the zero-based index, so a given `i` gives the same record on each call.
// `recommended` stays between `low` and `high` for each index from 0 up: for `i` = 2 it is 15 in
// the range 10 to 20.
inline core::ParamRec make_param(int i) {
    core::ParamRec p;
    p.name = "Input_" + std::to_string(i + 1);
    p.recommended = 10 + i * 2.5;
    p.is_integer = false;
    p.low = 8 + i;
    p.high = 14 + i * 3;
    // The first two impacts are set by hand and the rest fall by one per input from 10 at `i` = 2,
    // with the floor keeping them at 0 from `i` = 12 on.
    p.impact = i == 0 ? 41.3 : (i == 1 ? 23.4 : std::max(0.0, 12.0 - i));
    // The label goes by position, not by the impact value: the sixth input still has impact 7 but
    // is labelled "No effect". Tests needing that label must ask for at least six inputs.
    p.impact_label = i == 0 ? "High" : (i < 3 ? "Medium" : (i < 5 ? "Low" : "No effect"));
    p.dd_driver = i == 1;
    // Derived from the label so the two cannot disagree if the label thresholds move.
    p.no_effect = p.impact_label == "No effect";
    p.at_edge = i == 2 ? "max" : "";
    return p;
}

// A successful result with `n_inputs` inputs, the "ftmo" limit of 10 % when `firm_limit`.
inline core::EvalResult sample_result(int n_inputs = 6, bool firm_limit = true) {
    core::EvalResult r;
    r.ok = true;
    r.report_id = "TVX-HV-1A2B3C4D";
    r.created_utc = "2026-12-20 23:15 UTC";
    r.source_name = "EURUSD_H1_optimization.xml";
    r.n_passes = 12480;
    r.n_distinct = 3120;
    r.winning_cluster = 2;
    r.winning_size = 2210;
    r.winning_distinct = 540;
    r.metrics_found = {"profit_factor", "recovery_factor", "sharpe", "drawdown", "trades", "net_profit"};
    // `firm_limit` also decides the firm fields, the alternative and the first profile's `alt`
    // flag further down; these have to change together.
    r.dd_fit = firm_limit ? "fits" : "n/a";
    r.med_pf = 1.62;
    r.med_rf = 3.41;
    r.med_sharpe = 1.18;
    r.med_dd = 7.9;
    r.med_trades = 412;
    r.med_profit = 8450;
    r.med_composite = 71.6;
    r.med_winrate = 54.2;
    r.quality_score = 68.4;
    r.quality_band = "Good";
    r.quality_color = "#8FA24E";
    r.overfit_score = 37.0;
    r.overfit_band = "Medium";
    r.overfit_color = "#C99A3B";
    r.overfit_driver = "few trades per optimized input";
    const char* keys[] = {"sample", "stability", "consistency", "trades", "edge", "spread"};
    const char* labels[] = {"Sample size",  "Neighbourhood stability", "Profile consistency",
                            "Trade count",  "Edge plausibility",      "Result spread"};
    const double scores[] = {92, 74, 55, 38, 81, 12};
    for (int i = 0; i < 6; ++i) r.subscores.push_back({keys[i], labels[i], scores[i], ""});
    for (int i = 0; i < n_inputs; ++i) r.params.push_back(make_param(i));
    // The details are fixed text matching the default arguments: 412 median trades over 6 inputs
    // gives 68.7, and one of the six inputs has no effect. Another `n_inputs` or no firm limit
    // leaves these texts as they are.
    r.checklist = {
        {"Enough distinct results", "pass", "3,120 distinct"},
        {"Trades per input", "warn", "68.7 per input"},
        {"Profit factor plausible", "pass", "PF 1.62"},
        {"Neighbours hold the edge", "pass", "81% retained"},
        {"Drawdown inside firm limit", "pass", "7.9% vs 10%"},
        {"Inputs with effect", "warn", "5 of 6"},
        {"Range edges", "fail", "1 at edge"},
        {"Window known", "pass", "2021-01-04 to 2024-12-31"},
    };
    r.warnings = {"One input has its best value at the edge of the tested range; widen it before "
                  "the next optimization.",
                  "Few trades per optimized input: the out-of-sample test carries more weight."};
    r.strategy_level = "ok";
    r.firm = firm_limit ? "ftmo" : "none";
    r.firm_label = firm_limit ? "FTMO (2-Step)" : "No firm";
    // Left unassigned without a firm, so that case keeps whatever the record holds by default.
    if (firm_limit) r.firm_max_loss = 10.0;
    r.window_start = "2021-01-04";
    r.window_end = "2024-12-31";
    r.trading_days = 1008;
    r.trades_per_day = 0.41;
    r.trades_per_day_assumed = false;
    // These figures return as the in-sample side of `sample_oos` (1.71, 6.8, 431 and 9120.5), so
    // change both together.
    r.rec_pass = Json{{"pass_id", 4187}, {"pf", 1.71},     {"dd", 6.8},
                      {"trades", 431},   {"profit", 9120.5}, {"composite", 78.2}};
    r.profiles = Json::array();
    // Drawdown climbs 5.5, 8, 10.5, 13, 15.5, which gives two profiles that fit, one tight just
    // above 10, and two that exceed. The selected profile is rank 2, leaving rank 1 free to be the
    // alternative.
    for (int k = 0; k < 5; ++k)
        r.profiles.push_back(Json{{"rank", k + 1},
                                  {"distinct", 900 - 150 * k},
                                  {"passes", 3000 - 400 * k},
                                  {"pf", 1.9 - 0.15 * k},
                                  {"dd", 5.5 + 2.5 * k},
                                  {"trades", 380 + 10 * k},
                                  {"composite", 0.8 - 0.1 * k},
                                  {"fit", k < 2 ? "fits" : (k == 2 ? "tight" : "exceeds")},
                                  {"selected", k == 1},
                                  {"alt", k == 0 && firm_limit}});
    if (firm_limit) {
        r.alt = Json{{"profile", Json{{"pf", 2.05}, {"dd", 11.2}, {"distinct", 310}}},
                     {"rec_pass", Json{{"pass_id", 977}, {"pf", 2.11}, {"dd", 10.9}}},
                     {"diffs", Json::array()}};
        // Label 0 must occur among the landscape labels below, which run 0 to 2, for the
        // alternative to have points there.
        r._alt_label = 0;
    }
    // The name lists are collected from the flags on the inputs, so both agree for any `n_inputs`.
    // With the default six they hold Input_6, Input_3 and Input_2 respectively.
    for (int i = 0; i < n_inputs; ++i) {
        const auto& p = r.params[static_cast<std::size_t>(i)];
        if (p.no_effect) r.no_effect.push_back(p.name);
        if (!p.at_edge.empty()) r.edge_inputs.push_back(p.name);
        if (p.dd_driver) r.dd_drivers.push_back(p.name);
    }
    // A small landscape: 60 distinct results in three profiles.
    std::vector<core::Point2> xy;
    // Runs parallel to `xy`, one label per point; the name `labels` is already taken in this scope
    // by the sub-score titles.
    std::vector<int> labels_of;
    for (int i = 0; i < 60; ++i) {
        // Sines and cosines stand in for random scatter, so the drawing is repeatable. The
        // horizontal spread grows with the label: up to 1 for label 0 and up to 3 for label 2.
        xy.push_back({std::cos(i * 0.7) * (1 + i % 3), std::sin(i * 1.3) * (1 + i % 5) * 0.6});
        labels_of.push_back(i % 3);
    }
    r._pca = xy;
    r._labels = labels_of;
    r._rec_xy = core::Point2{0.4, -0.2};
    std::vector<double> pf, dd;
    for (int i = 0; i < 200; ++i) {
        pf.push_back(1.0 + 0.8 * std::fabs(std::sin(i * 0.37)) + 0.002 * i);
        // Values lie between 3 and 12, so the series falls on both sides of the 10 % limit.
        dd.push_back(3 + 9 * std::fabs(std::cos(i * 0.23)));
    }
    r._pf_series = pf;
    r._dd_series = dd;
    // Both ranges are written by hand, not computed from the series above; changing a series does
    // not move its band.
    r._pf_iqr = std::pair{1.45, 1.78};
    r._dd_iqr = std::pair{5.9, 8.7};
    return r;
}

inline simulator::ChallengeResult sample_sim(const std::string& firm, const std::string& label,
                                             double overall) {
    simulator::ChallengeResult s;
    s.firm = firm;
    s.label = label;
    s.risk_pct = 0.74;
    s.win_rate_pct = 54.2;
    s.payoff = 1.44;
    s.trades_per_day = 0.41;
    s.n_sims = 8000;
    // In each phase the third and fourth values add up to the second, and the first two to 100:
    // 5.1 + 33.6 = 38.7, and 61.3 + 38.7 = 100. The last values, 118 and 61, add up to the overall
    // median of 179 days.
    s.p1 = {61.3, 38.7, 5.1, 33.6, 118.0};
    s.p2 = {78.5, 21.5, 2.0, 19.5, 61.0};
    s.overall_pass_pct = overall;
    s.median_days_overall = 179.0;
    s.dominant_breach = "max drawdown";
    return s;
}

inline std::vector<simulator::ChallengeResult> sample_sims() {
    // 48.1 is the product of the two phase pass rates, 0.613 x 0.785. The second firm shares those
    // phases and differs only in its names and overall rate.
    return {sample_sim("ftmo", "FTMO 2-Step", 48.1),
            sample_sim("the5ers_new", "The5ers High Stakes (New)", 22.6)};
}

inline Json sample_oos() {
    // The efficiency of 58 is the expectancy ratio 12.3 / 21.16 as a percentage. Net profit has a
    // null out-of-sample value, so the pages also meet a row with one side missing.
    return Json{{"level", "caution"},
                {"headline", "The edge partly holds — expect weaker live results than the backtest."},
                {"wfe", 58},
                {"wfe_basis", "per-trade expectancy"},
                {"oos_profitable", true},
                {"rows", Json::array({Json{{"label", "Profit factor"}, {"key", "profit_factor"}, {"is", 1.71}, {"oos", 1.38}},
                                      Json{{"label", "Expectancy / trade"}, {"key", "expectancy"}, {"is", 21.16}, {"oos", 12.3}},
                                      Json{{"label", "Max drawdown %"}, {"key", "drawdown"}, {"is", 6.8}, {"oos", 11.4}},
                                      Json{{"label", "Trades"}, {"key", "trades"}, {"is", 431.0}, {"oos", 152.0}},
                                      Json{{"label", "Net profit"}, {"key", "net_profit"}, {"is", 9120.5}, {"oos", nullptr}}})},
                {"dd_flag", true},
                {"n_rows", 3},
                {"matched_point", false},
                {"oos_source", "EURUSD_H1_2025.csv"}};
}

// The sample whose metrics from the file all hold `v` (the recommended pass, the medians, the
// profiles and the alternative; the out-of-sample efficiency too, when `oos` is given). The
// sub-score details, which the evaluation writes, are left empty.
inline core::EvalResult with_metrics_at(core::EvalResult r, double v, Json* oos = nullptr) {
    // `r` is a copy, so the caller's sample is untouched, whereas `oos` is changed in place.
    for (const char* key : {"pf", "dd", "trades", "profit"}) r.rec_pass[key] = v;
    r.med_pf = r.med_rf = r.med_sharpe = r.med_dd = r.med_trades = r.med_profit = v;
    for (auto& p : r.profiles)
        for (const char* key : {"pf", "dd", "trades"}) p[key] = v;
    // The alternative exists only in samples with a firm limit; its pass id and distinct count
    // keep their values.
    if (r.alt) {
        (*r.alt)["profile"]["pf"] = (*r.alt)["profile"]["dd"] = v;
        (*r.alt)["rec_pass"]["pf"] = (*r.alt)["rec_pass"]["dd"] = v;
    }
    for (auto& s : r.subscores) s.detail = "";
    if (oos) (*oos)["wfe"] = v;
    return r;
}

// The sample without a drawdown column: what the evaluation then holds for it.
inline core::EvalResult without_drawdown(core::EvalResult r) {
    // The median below is a plain number that becomes 0, so this list is what tells a missing
    // column from a real drawdown of zero.
    r.metrics_found = {"profit_factor", "recovery_factor", "sharpe", "trades", "net_profit"};
    r.med_dd = 0.0;
    r.dd_fit = "n/a";
    // Keys are erased, not zeroed, so readers of these objects must cope with an absent `dd`.
    r.rec_pass.erase("dd");
    for (auto& p : r.profiles) p.erase("dd");
    if (r.alt) {
        (*r.alt)["profile"].erase("dd");
        (*r.alt)["rec_pass"].erase("dd");
    }
    r._dd_series.reset();
    r._dd_iqr.reset();
    // Flags and name list are cleared together, keeping the agreement set up in `sample_result`.
    for (auto& p : r.params) p.dd_driver = false;
    r.dd_drivers.clear();
    return r;
}

// The sample with drawdowns of 0.2 to 1.4 % against a firm limit of 10 %.
inline core::EvalResult far_firm_limit(core::EvalResult r) {
    // The limit itself is not set here: pass in a sample built with `firm_limit`. Only the series,
    // its band and the median shrink; the recommended pass and the profiles keep their larger
    // drawdowns.
    std::vector<double> dd;
    for (int i = 0; i < 200; ++i) dd.push_back(0.2 + 1.2 * std::fabs(std::cos(i * 0.23)));
    r._dd_series = dd;
    r._dd_iqr = std::pair{0.55, 0.9};
    r.med_dd = 0.72;
    return r;
}

}  // namespace hv::report::testing
