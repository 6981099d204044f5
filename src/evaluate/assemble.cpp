/*
 * Turns the finished Context into the result record. The landscape projection, the chart series
 * and the alternative record do not depend on each other and may run in parallel; after them the
 * order is fixed, since the findings need the scores, and the checklist and warnings need the
 * findings. Scores and findings work on the Context's unrounded medians, and rounding happens as
 * values are copied into the result, so a stored figure can lie on the other side of a threshold
 * from the one judged.
 */
#include "evaluate/assemble.hpp"

#include <functional>

#include "core/format.hpp"
#include "core/parallel.hpp"
#include "evaluate/alternative.hpp"
#include "evaluate/checklist.hpp"
#include "evaluate/projection.hpp"
#include "evaluate/series.hpp"
#include "evaluate/warnings.hpp"
#include "strategy/screen.hpp"

namespace hv::evaluate {

using core::round_to;

namespace {

// Below this many passes the parts are put together faster than threads start.
constexpr std::size_t PARALLEL_PASSES = 1 << 16;

strategy::StrategyScreen screen(const std::vector<core::ParamRec>& params) {
    std::vector<strategy::ScreenInput> inputs;
    inputs.reserve(params.size());
    // The cast alone would cut 13.9999999 down to 13, so an integer input goes through round_whole
    // first.
    for (const auto& p : params)
        inputs.emplace_back(p.name, p.is_integer ? Json(static_cast<long long>(core::round_whole(p.recommended)))
                                                 : Json(p.recommended));
    return strategy::screen_strategy(inputs);
}

}  // namespace

ScoreInputs score_inputs(const Context& ctx) {
    ScoreInputs in;
    in.n_distinct = ctx.n_distinct;
    in.n_passes = ctx.n_passes;
    in.n_effective_inputs = ctx.n_effective_inputs;
    // The flags travel with the medians because an unmapped metric still has a number in the
    // Context: med_pf starts at 1.0 and the other medians at 0.
    in.has_trades = ctx.metrics.has(Metric::trades);
    in.has_pf = ctx.metrics.has(Metric::profit_factor);
    in.has_dd = ctx.metrics.has(Metric::drawdown);
    in.has_rf = ctx.metrics.has(Metric::recovery_factor);
    in.has_sharpe = ctx.metrics.has(Metric::sharpe);
    in.has_profit = ctx.metrics.has(Metric::net_profit);
    in.firm_max_loss = ctx.firm_max_loss;
    in.firm_label = ctx.firm_label;
    in.med_pf = ctx.med_pf;
    in.med_rf = ctx.med_rf;
    in.med_sharpe = ctx.med_sharpe;
    in.med_profit = ctx.med_profit;
    in.med_dd = ctx.med_dd;
    in.med_trades = ctx.med_trades;
    // Throws when chosen_id names no profile, so the profile stage must have run before this.
    in.chosen_fit = ctx.chosen().fit;
    in.rec_trades = core::number_at(ctx.rec_pass, "trades");
    // The recommended pass's own drawdown, unrounded (the row holds it to 3 decimals).
    if (in.has_dd && ctx.rec.position < ctx.metrics.col(Metric::drawdown).size())
        in.rec_dd = ctx.metrics.col(Metric::drawdown)[ctx.rec.position];
    in.edge_retention = ctx.edge_retention;
    in.nb_dd = core::number_at(ctx.neighbours, "dd_median");
    in.plateau_score = ctx.plateau_score;
    // An absent or zero neighbour count means nothing was measured. The flag is needed because
    // plateau_score starts at 100 and would then read as a perfect plateau.
    in.plateau_measured = core::number_at(ctx.neighbours, "n").value_or(0.0) > 0.0;
    return in;
}

Findings findings_of(const Context& ctx, const ScoreResult& scores) {
    // Built again from the Context, so the flags and drawdowns in the findings equal those that
    // were scored, provided the scores came from this same Context.
    const ScoreInputs in = score_inputs(ctx);
    Findings f;
    f.n_distinct = ctx.n_distinct;
    f.has_trades = in.has_trades;
    f.has_pf = in.has_pf;
    f.has_dd = in.has_dd;
    f.rec_trades = scores.rec_trades;
    f.trades_per_input = scores.trades_per_input;
    f.n_inputs = ctx.n_inputs;
    f.n_effective_inputs = ctx.n_effective_inputs;
    f.dead = ctx.dead;
    for (const auto& p : ctx.params)
        if (!p.at_edge.empty()) f.hi_edge.push_back(p.name);
    f.dd_drivers = ctx.dd_drivers;
    f.med_pf = ctx.med_pf;
    f.med_dd = ctx.med_dd;
    f.firm_max_loss = ctx.firm_max_loss;
    f.firm_label = ctx.firm_label;
    f.plateau_score = ctx.plateau_score;
    f.plateau_measured = in.plateau_measured;
    f.robust = ctx.robust;
    f.candidate_fits = ctx.candidate_fits;
    f.chose_other_profile = ctx.chosen_id != ctx.highest_id;
    f.best_pf = ctx.highest().pf;
    f.best_dd = ctx.highest().dd;
    f.chosen_pf = ctx.chosen().pf;
    f.chosen_dd = ctx.chosen().dd;
    f.n_families = ctx.rec.info.n_families;
    f.rec_dd = in.rec_dd;
    f.nb_dd = in.nb_dd;
    f.trades_per_day_known = ctx.trades_per_day.has_value();
    return f;
}

core::EvalResult assemble_result(const Context& ctx) { return assemble_result(ctx, Clock::now()); }

core::EvalResult assemble_result(const Context& ctx, Clock::time_point now) {
    // The landscape's projection and the chart series read the per-pass tables: the two run
    // beside each other and beside the rest.
    std::vector<core::Point2> projection;
    ChartSeries series;
    std::optional<Alternative> alt;
    // Each part writes a different local and reads the const Context, so they need no lock among
    // themselves.
    const std::function<void()> parts[] = {
        [&] { projection = project_landscape(ctx.standardised); },
        [&] { series = chart_series(ctx); },
        [&] { alt = alternative_record(ctx); },
    };
    // 65,535 passes give 1 as the second argument, 65,536 give 0. The code below reads what the
    // parts wrote, so they must be finished when this returns.
    core::parallel_for(std::size(parts), ctx.pass_rep.size() >= PARALLEL_PASSES ? 0 : 1,
                       [&](std::size_t t) { parts[t](); });
    const ScoreResult scores = compute_scores(score_inputs(ctx));
    const Findings findings = findings_of(ctx, scores);
    const strategy::StrategyScreen strat = screen(ctx.params);

    core::EvalResult r;
    r.ok = true;
    r.report_id = make_report_id(ctx.source_name, now);
    r.created_utc = created_utc_text(Clock::now());
    r.source_name = ctx.source_name;
    r.n_passes = ctx.n_passes;
    r.n_features_used = ctx.n_features_used;
    r.k = ctx.k;
    r.winning_cluster = ctx.chosen_id;
    r.winning_size = ctx.winning_size;
    // Distinct results over distinct results, not passes: 37 of 120 gives 0.3083. The floor of 1
    // keeps an empty landscape from dividing by zero.
    r.winning_share = round_to(static_cast<double>(ctx.chosen().distinct) /
                                   static_cast<double>(std::max<long long>(ctx.n_distinct, 1)), 4);
    r.profitable_share = round_to(ctx.profitable_share, 4);
    r.med_pf = round_to(ctx.med_pf, 3);
    r.med_rf = round_to(ctx.med_rf, 3);
    r.med_sharpe = round_to(ctx.med_sharpe, 3);
    r.med_dd = round_to(ctx.med_dd, 2);
    r.med_trades = round_to(ctx.med_trades, 1);
    r.med_profit = round_to(ctx.med_profit, 2);
    r.med_composite = round_to(ctx.med_composite, 1);
    // Not rounded here: the Context already holds it to one decimal.
    r.med_winrate = ctx.med_winrate;
    r.quality_score = round_to(scores.quality, 1);
    r.quality_band = scores.quality_band;
    r.quality_color = scores.quality_color;
    r.subscores = scores.subscores;
    r.overfit_score = round_to(scores.overfit_raw, 1);
    r.overfit_band = scores.overfit_band;
    r.overfit_color = scores.overfit_color;
    r.params = ctx.params;
    r.checklist = build_checklist(findings);
    r.warnings = build_warnings(findings);
    r.metrics_found = ctx.metrics_found;
    r.strategy_fit = strat.fit;
    r.strategy_level = strat.level;
    r.strategy_headline = strat.headline;
    r.strategy_flags = strategy::flags_json(strat.flags);
    r.n_distinct = ctx.n_distinct;
    r.winning_distinct = ctx.winning_distinct;
    r.firm = ctx.firm;
    r.firm_label = ctx.firm_label;
    r.firm_max_loss = ctx.firm_max_loss;
    r.dd_fit = scores.dd_fit;
    r.window_start = ctx.window.start;
    r.window_end = ctx.window.end;
    r.window_label = ctx.window.label;
    r.export_metadata = ctx.export_metadata;
    r.trading_days = ctx.trading_days;
    // A known frequency of 0 is left absent in the result but is not marked as assumed: 1.234
    // gives 1.23 and false, 0 gives absent and false, unknown gives absent and true.
    if (ctx.trades_per_day && *ctx.trades_per_day != 0.0) r.trades_per_day = round_to(*ctx.trades_per_day, 2);
    r.trades_per_day_assumed = !ctx.trades_per_day.has_value();
    r.rec_pass = ctx.rec_pass;
    r.neighbours = ctx.neighbours;
    r.n_families = ctx.rec.info.n_families;
    r.family_distinct = ctx.rec.info.family_distinct;
    r.profiles = Json::array();
    for (const auto& p : ctx.profiles) r.profiles.push_back(profile_row(p));
    if (alt) r.alt = alt->record;
    r.no_effect = ctx.dead;
    r.edge_inputs = ctx.edge_inputs;
    r.dd_drivers = ctx.dd_drivers;
    r.n_inputs = ctx.n_inputs;
    r.n_effective_inputs = ctx.n_effective_inputs;
    r.trades_per_input = round_to(scores.trades_per_input, 1);
    r.overfit_driver = scores.overfit_driver;

    // The local projection is given up by this move, so the lookup below goes through r._pca.
    r._pca = std::move(projection);
    r._labels = ctx.rep_labels;
    // The projection has one point per representative, not per pass, and pass_rep translates: if
    // the pass at position 5 belongs to representative 2, point 2 is stored. A position past the
    // end leaves _rec_xy unset.
    if (ctx.rec.position < ctx.pass_rep.size()) r._rec_xy = (*r._pca)[ctx.pass_rep[ctx.rec.position]];
    if (alt) r._alt_label = alt->label;
    r._pf_series = series.pf_series;
    r._dd_series = series.dd_series;
    r._pf_iqr = series.pf_iqr;
    r._dd_iqr = series.dd_iqr;
    r._back_forward = ctx.back_forward;
    // Counts among the kept rows; kept_rows in the Context leads back to the source row.
    if (ctx.rec.position < static_cast<std::size_t>(ctx.n_passes)) r._rec_position = ctx.rec.position;
    return r;
}

}  // namespace hv::evaluate
