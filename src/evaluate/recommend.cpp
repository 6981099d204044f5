#include "evaluate/recommend.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/format.hpp"
#include "core/numeric.hpp"
#include "landscape/impact.hpp"
#include "landscape/input_space.hpp"
#include "landscape/recommend.hpp"
#include "landscape/signatures.hpp"
#include "ml/matrix.hpp"
#include "core/parallel.hpp"
#include "ml/stats.hpp"

namespace hv::evaluate {

namespace {

constexpr std::size_t NEIGHBOURS_K = 25;
constexpr double MIN_WEIGHT_SHARE = 0.5;
constexpr int MIN_EDGE_VALUES = 3;

// Within 1e-8 plus 1e-5 of |b|. An infinite bound (an input cell reading "inf") is close only
// to itself, never to every finite value as the plain sum would make it.
bool close_to(double a, double b) {
    if (std::isinf(b)) return a == b;
    return std::fabs(a - b) <= 1e-8 + 1e-5 * std::fabs(b);
}

int label_order(const std::string& label) {
    if (label == "High") return 0;
    if (label == "Medium") return 1;
    if (label == "Low") return 2;
    if (label == "No effect") return 3;
    return 4;
}

}  // namespace

// Profit factor (against a baseline of 1) or, without it, net profit (against 0): how much of
// the pick's edge its neighbours keep; then how well they hold its drawdown.
void summarise_neighbours(Context& ctx) {
    const MetricsTable& m = ctx.metrics;
    const std::vector<std::size_t>& nb = ctx.rec.info.neighbours;
    const std::size_t pick = ctx.rec.position;
    ctx.edge_retention = 100.0;
    ctx.dd_stability = 100.0;
    ctx.neighbours = Json::object();
    ctx.neighbours["n"] = static_cast<long long>(nb.size());
    if (!nb.empty()) {
        if (m.has(Metric::profit_factor)) {
            std::vector<double> pf = ml::take_rows(m.col(Metric::profit_factor), nb);
            ctx.edge_retention =
                landscape::edge_retention(m.col(Metric::profit_factor)[pick], pf, 1.0);
            ctx.neighbours["pf_median"] = core::round_to(ml::median(pf), 3);
        } else if (m.has(Metric::net_profit)) {
            std::vector<double> np = ml::take_rows(m.col(Metric::net_profit), nb);
            ctx.edge_retention =
                landscape::edge_retention(m.col(Metric::net_profit)[pick], np, 0.0);
        }
        if (m.has(Metric::drawdown)) {
            double nd = ml::median(ml::take_rows(m.col(Metric::drawdown), nb));
            double pd = m.col(Metric::drawdown)[pick];
            ctx.neighbours["dd_median"] = core::round_to(nd, 2);
            ctx.dd_stability = nd <= pd ? 100.0 : std::clamp(100.0 * pd / nd, 0.0, 100.0);
        }
        ctx.neighbours["pf_retention"] = core::round_whole(ctx.edge_retention);
    }
    // Without a drawdown column the stability is no measurement: the plateau is the retention.
    ctx.plateau_score = m.has(Metric::drawdown) ? 0.6 * ctx.edge_retention + 0.4 * ctx.dd_stability
                                                : ctx.edge_retention;
}

core::ParamRec param_rec(const Context& ctx, std::size_t j) {
    const std::vector<double>& col = ctx.inputs.columns[j];
    const TestedRange& range = ctx.tested_ranges[j];
    std::vector<double> family = ml::take_rows(col, ctx.rec.info.family_positions);
    const double quartiles[] = {25.0, 75.0};
    std::vector<double> iqr = family.empty() ? std::vector<double>{NAN, NAN}
                                             : ml::percentiles(family, quartiles);

    core::ParamRec p;
    p.name = ctx.inputs.names[j];
    p.is_integer = core::_is_integer_series(col);
    const double value = col[ctx.rec.position];
    p.recommended = p.is_integer ? core::round_whole(value) : core::round_to(value, 6);
    p.low = core::round_to(iqr[0], 4);
    p.high = core::round_to(iqr[1], 4);
    p.impact = ctx.impact.empty() ? 0.0 : core::round_to(ctx.impact[j], 1);
    p.impact_label = landscape::impact_label(p.impact, ctx.is_dead[j]);
    p.stability = p.impact_label;
    p.dd_driver = std::find(ctx.dd_drivers.begin(), ctx.dd_drivers.end(), p.name) !=
                  ctx.dd_drivers.end();
    p.no_effect = ctx.is_dead[j];
    p.tests = static_cast<int>(ctx.no_effect.empty() ? 0 : ctx.no_effect[j].tests);
    p.tested_min = core::round_to(range.min, 6);
    p.tested_max = core::round_to(range.max, 6);
    // The recommended pass is a real tested row, so its value may lie outside the family's
    // middle half; compared unrounded, so the rounding of the bounds cannot move it out.
    if (p.no_effect)
        p.note = core::NOTE_NO_EFFECT;
    else if (value < iqr[0] || value > iqr[1])
        p.note = core::NOTE_OUTSIDE_RANGE;
    bool impactful = p.impact_label == "High" || p.impact_label == "Medium";
    if (range.n_values >= MIN_EDGE_VALUES && impactful) {
        if (close_to(value, range.min)) p.at_edge = "min";
        else if (close_to(value, range.max)) p.at_edge = "max";
    }
    return p;
}

void settle_window(Context& ctx, const std::optional<core::Window>& given) {
    core::ExportMetadata metadata = ctx.head_metadata;
    core::Window w = given.value_or(core::Window{});
    core::Window detected = ctx.head_window;
    if (w.start.empty() || w.end.empty()) {
        if (!w.start.empty()) detected.start = w.start;
        if (!w.end.empty()) detected.end = w.end;
        if (!w.label.empty()) detected.label = w.label;
        w = detected;
    } else if (w.label.empty() && w.start == detected.start && w.end == detected.end) {
        // The proposed window confirmed as it was (the column screen posts its dates, not its
        // label) keeps the label it was found with.
        w.label = detected.label;
    }
    ctx.window = w;
    ctx.export_metadata.reset();
    if (!metadata.empty()) ctx.export_metadata = std::move(metadata);
    ctx.trading_days = w.start.empty() ? 0 : core::_trading_days(w.start, w.end);
    ctx.trades_per_day.reset();
    if (ctx.trading_days > 0 && ctx.metrics.has(Metric::trades)) {
        double trades = ctx.rec_pass.contains("trades") ? ctx.rec_pass["trades"].get<double>()
                                                        : ctx.med_trades;
        ctx.trades_per_day = trades / static_cast<double>(ctx.trading_days);
    }
}

double med(const Context& ctx, Metric key, double fallback) {
    if (!ctx.metrics.has(key)) return fallback;
    return ml::median(ml::take_rows(ctx.metrics.col(key), ctx.winning_positions));
}

Pick pick_for(const Context& ctx, std::span<const std::size_t> positions) {
    if (!ctx.input_space.empty() && !positions.empty()) {
        landscape::RecommendOptions options;
        options.k = NEIGHBOURS_K;
        options.weights = ctx.weights;
        return landscape::recommend_tested_pass(positions, ctx.input_space.points, ctx.composite,
                                                ctx.pass_rep, options);
    }
    // No input space: the pass with the highest composite (the first on a tie), 0 without any.
    Pick pick;
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (i == 0 || ctx.composite[positions[i]] > ctx.composite[pick.position])
            pick.position = positions[i];
    pick.info.n_families = 1;
    pick.info.family_distinct =
        static_cast<long long>(landscape::count_distinct(ctx.pass_rep, positions));
    pick.info.family_positions.assign(positions.begin(), positions.end());
    return pick;
}

Json pass_row(const Context& ctx, std::size_t i) {
    Json row = Json::object();
    // A missing id, or one no whole number can hold (an infinite cell), gives position + 1.
    double id = ctx.pass_ids[i];
    bool usable = std::isfinite(id) && std::fabs(id) < 9.0e18;
    row["pass_id"] = usable ? static_cast<long long>(std::trunc(id))
                            : static_cast<long long>(i) + 1;
    row["composite"] = core::round_to(ctx.composite[i] * 100.0, 1);
    static constexpr std::pair<Metric, const char*> keys[] = {
        {Metric::profit_factor, "pf"}, {Metric::drawdown, "dd"},     {Metric::trades, "trades"},
        {Metric::net_profit, "profit"}, {Metric::recovery_factor, "rf"}, {Metric::sharpe, "sharpe"}};
    for (const auto& [metric, key] : keys)
        if (ctx.metrics.has(metric)) row[key] = core::round_to(ctx.metrics.col(metric)[i], 3);
    return row;
}

void recommend(Context& ctx, const std::optional<core::Window>& window) {
    // The winning passes are the chosen profile's: the medians its row already holds (over the
    // same passes, taken the same way) are not taken again.
    const Profile* chosen = nullptr;
    for (const Profile& p : ctx.profiles)
        if (p.id == ctx.chosen_id && !ctx.winning_positions.empty() &&
            p.passes == static_cast<long long>(ctx.winning_positions.size()))
            chosen = &p;
    const auto median_of = [&](std::optional<double> Profile::*held, Metric key, double fallback) {
        const std::optional<double> known = chosen ? chosen->*held : std::nullopt;
        return known ? *known : med(ctx, key, fallback);
    };
    // The other medians over the winning passes read columns of their own, and the input space
    // reads the inputs: they are found side by side.
    core::parallel_for(9, 0, [&](std::size_t task) {
        switch (task) {
            case 0: ctx.med_pf = median_of(&Profile::pf, Metric::profit_factor, 1.0); break;
            case 1: ctx.med_rf = med(ctx, Metric::recovery_factor); break;
            case 2: ctx.med_sharpe = med(ctx, Metric::sharpe); break;
            case 3: ctx.med_dd = median_of(&Profile::dd, Metric::drawdown, 0.0); break;
            case 4: ctx.med_trades = median_of(&Profile::trades, Metric::trades, 0.0); break;
            case 5: ctx.med_profit = median_of(&Profile::profit, Metric::net_profit, 0.0); break;
            case 6:
                ctx.med_composite =
                    (chosen ? chosen->composite : ml::median(ml::take_rows(ctx.composite, ctx.winning_positions))) * 100.0;
                break;
            case 8:
                if (ctx.n_inputs > 0) {
                    const landscape::InputColumns inputs = landscape::columns_of(ctx.inputs.names, ctx.inputs.columns);
                    ctx.input_space = landscape::_input_space(inputs, ctx.tested_ranges, ctx.dead);
                }
                break;
            default:
                ctx.med_winrate = 0.0;
                if (ctx.winrate_kept) {
                    std::vector<double> present;
                    for (std::size_t p : ctx.winning_positions) {
                        double v = (*ctx.winrate_kept)[p];
                        if (!std::isnan(v)) present.push_back(v);
                    }
                    if (!present.empty()) ctx.med_winrate = core::round_to(ml::median(present), 1);
                }
        }
    });

    // One weight per effective input (an input with no measurable impact still weighs
    // sqrt(0.5)).
    ctx.weights.clear();
    for (std::size_t j = 0; j < ctx.inputs.names.size(); ++j)
        if (!ctx.is_dead[j]) ctx.weights.push_back(std::sqrt(std::max(ctx.impact[j], MIN_WEIGHT_SHARE)));

    ctx.rec = pick_for(ctx, ctx.winning_positions);
    ctx.rec_pass = pass_row(ctx, ctx.rec.position);
    summarise_neighbours(ctx);

    // Every input's row reads its own column: the inputs are summarised side by side.
    std::vector<core::ParamRec> params(ctx.inputs.names.size());
    core::parallel_for(params.size(), 0, [&](std::size_t j) { params[j] = param_rec(ctx, j); });
    ctx.edge_inputs.clear();
    for (const core::ParamRec& p : params)
        if (!p.at_edge.empty()) ctx.edge_inputs.push_back(p.name);
    std::stable_sort(params.begin(), params.end(),
                     [](const core::ParamRec& a, const core::ParamRec& b) {
                         int la = label_order(a.impact_label), lb = label_order(b.impact_label);
                         return la != lb ? la < lb : a.impact > b.impact;
                     });
    ctx.params = std::move(params);

    settle_window(ctx, window);
}

}  // namespace hv::evaluate
