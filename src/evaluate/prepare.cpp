#include "evaluate/prepare.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <span>
#include <unordered_set>

#include "core/column_plan.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"
#include "ingest/detect_metadata.hpp"
#include "ingest/detect_window.hpp"
#include "ingest/readers.hpp"
#include "ml/matrix.hpp"
#include "ml/stats.hpp"
#include "evaluate/firm_limits.hpp"
#include "landscape/columns.hpp"
#include "landscape/composite.hpp"
#include "landscape/impact.hpp"
#include "landscape/no_effect.hpp"
#include "landscape/signatures.hpp"
#include "landscape/tested_ranges.hpp"

namespace hv::evaluate {

namespace {

constexpr double DD_DRIVER_MIN_SHARE = 15.0;
constexpr std::size_t MAX_DD_DRIVERS = 3;
constexpr double MIN_INPUT_COVERAGE = 0.9;

int metric_index(std::string_view key) {
    for (int m = 0; m < N_METRICS; ++m)
        if (key == METRIC_KEYS[m]) return m;
    return -1;
}

std::ptrdiff_t find_column(const core::ColumnIndex& index, std::string_view name) {
    const auto c = index.find(name);
    return c ? static_cast<std::ptrdiff_t>(*c) : -1;
}

// The "Back Result" and "Forward Result" columns a forward-tested optimisation carries;
// absent unless the export has both.
std::optional<std::array<std::size_t, 2>> back_and_forward_columns(const core::ExportTable& t) {
    std::ptrdiff_t back = -1, forward = -1;
    for (std::size_t c = 0; c < t.names.size(); ++c) {
        const std::string n = core::_normalise_name(t.names[c]);
        if (n == "back result" && back < 0) back = static_cast<std::ptrdiff_t>(c);
        if (n == "forward result" && forward < 0) forward = static_cast<std::ptrdiff_t>(c);
    }
    if (back < 0 || forward < 0) return std::nullopt;
    return std::array<std::size_t, 2>{static_cast<std::size_t>(back), static_cast<std::size_t>(forward)};
}

// Below this many rows a column converts faster than a thread starts.
constexpr std::size_t PARALLEL_ROWS = 1 << 16;

// The numbers of the table's columns that the preparation reads, each column converted once
// and the columns side by side. A column read once, and not needed as cells afterwards (the
// win-rate candidates are), takes over the table's own storage of its numbers and is left
// empty; any other is converted into a copy.
class ColumnNumbers {
public:
    ColumnNumbers(core::ExportTable& t, std::span<const std::size_t> reads, unsigned threads)
        : uses_(t.width(), 0), numbers_(t.width()) {
        for (std::size_t c : reads) ++uses_[c];
        std::vector<std::size_t> read;
        for (std::size_t c = 0; c < t.width(); ++c)
            if (uses_[c] > 0) read.push_back(c);
        core::parallel_for(read.size(), threads, [&](std::size_t i) {
            const std::size_t c = read[i];
            const bool only_read = uses_[c] == 1 && !core::_is_winrate_name(t.names[c]);
            numbers_[c] = only_read ? core::_to_numeric(std::move(t.columns[c]))
                                    : core::_to_numeric(t.columns[c]);
        });
    }

    // The numbers of column c for one of the reads it was counted for.
    std::vector<double> take(std::size_t c) {
        return --uses_[c] == 0 ? std::move(numbers_[c]) : numbers_[c];
    }

private:
    std::vector<std::size_t> uses_;
    std::vector<std::vector<double>> numbers_;
};

// A column over every row restricted to the kept rows (ascending, so all of them when there
// are as many).
std::vector<double> over_kept(std::vector<double> values, const std::vector<std::size_t>& kept) {
    if (kept.size() == values.size()) return values;
    return ml::take_rows(values, kept);
}

void drop_empty_columns(core::ExportTable& t) {
    core::ExportTable kept;
    for (std::size_t c = 0; c < t.width(); ++c) {
        const auto& kinds = t.columns[c].kinds;
        bool all_missing = std::all_of(kinds.begin(), kinds.end(),
                                       [](core::CellKind k) { return k == core::CellKind::missing; });
        if (all_missing) continue;
        kept.names.push_back(std::move(t.names[c]));
        kept.columns.push_back(std::move(t.columns[c]));
    }
    t = std::move(kept);
}

// The metric columns (key, table column) in mapping order, and the parameter candidates.
struct Resolved {
    std::vector<std::pair<std::string, std::size_t>> metrics;
    std::vector<std::size_t> params;
};

Resolved resolve_mapping(const core::ExportTable& t, const Mapping& mapping) {
    const core::ColumnIndex index(t.names);
    Resolved r;
    for (const auto& [key, column] : mapping.metrics) {
        if (metric_index(key) < 0 || column.empty()) continue;
        std::ptrdiff_t c = find_column(index, column);
        if (c < 0) continue;
        // A drawdown in money ("Drawdown $", "Absolute drawdown") cannot stand for the
        // drawdown percentage, whoever maps it.
        if (key == "drawdown" && core::drawdown_unit(column) == core::DrawdownUnit::money) continue;
        auto same_key = std::find_if(r.metrics.begin(), r.metrics.end(),
                                     [&wanted = key](const auto& m) { return m.first == wanted; });
        if (same_key != r.metrics.end())
            same_key->second = static_cast<std::size_t>(c);  // a later entry replaces
        else
            r.metrics.emplace_back(key, static_cast<std::size_t>(c));
    }
    std::unordered_set<std::size_t> taken;  // the parameter columns given so far
    for (const auto& name : mapping.params) {
        std::ptrdiff_t c = find_column(index, name);
        if (c < 0) continue;
        auto col = static_cast<std::size_t>(c);
        bool is_metric = std::any_of(r.metrics.begin(), r.metrics.end(),
                                     [&](const auto& m) { return t.names[m.second] == name; });
        const bool repeated = !taken.insert(col).second;
        if (!is_metric && !repeated) r.params.push_back(col);
    }
    return r;
}

Resolved resolve_auto(const core::ExportTable& t) {
    core::AutoPlan plan = core::_auto_plan(t);
    const core::ColumnIndex index(t.names);
    Resolved r;
    for (const auto& [key, column] : plan.metrics) {
        std::ptrdiff_t c = find_column(index, column);
        if (c >= 0) r.metrics.emplace_back(key, static_cast<std::size_t>(c));
    }
    for (const auto& name : plan.params) {
        std::ptrdiff_t c = find_column(index, name);
        if (c >= 0) r.params.push_back(static_cast<std::size_t>(c));
    }
    return r;
}

// The export table restricted to the kept rows, holding only the columns whose names could
// name a win-rate column (the win-rate detection never looks at any other).
core::ExportTable winrate_candidates(const core::ExportTable& t,
                                     const std::vector<std::size_t>& rows) {
    core::ExportTable out;
    for (std::size_t c = 0; c < t.width(); ++c) {
        if (!core::_is_winrate_name(t.names[c])) continue;
        const core::Column& src = t.columns[c];
        core::Column col;
        col.reserve(rows.size());
        for (std::size_t r : rows) {
            switch (src.kind(r)) {
                case core::CellKind::missing: col.push_missing(); break;
                case core::CellKind::number: col.push_number(src.numbers[r]); break;
                case core::CellKind::boolean: col.push_bool(src.numbers[r] != 0.0); break;
                case core::CellKind::text: col.push_text(src.text(r)); break;
            }
        }
        out.names.push_back(t.names[c]);
        out.columns.push_back(std::move(col));
    }
    return out;
}

// An input's kept values made ready in one pass: an infinite cell (a literal inf, or a number
// too large for a double) is no setting that can be tested or recommended and becomes missing.
// The input is analysed when at least 90 % of its values are numbers and it holds two
// different values; its missing values are then filled with the median of the others. False
// when it is not analysed.
bool clean_input(std::vector<double>& values) {
    std::size_t present = 0;
    bool varies = false;
    double first = NAN;
    for (double& v : values) {
        if (std::isinf(v)) v = NAN;
        if (std::isnan(v)) continue;
        if (present == 0) first = v;
        else if (v != first) varies = true;
        ++present;
    }
    if (!varies || static_cast<double>(present) < MIN_INPUT_COVERAGE * values.size()) return false;
    if (present == values.size()) return true;
    std::vector<double> others;
    others.reserve(present);
    for (double v : values)
        if (!std::isnan(v)) others.push_back(v);
    const double fill = ml::median(others);
    for (double& v : values)
        if (std::isnan(v)) v = fill;
    return true;
}

}  // namespace

void analyse_landscape(Context& ctx) {
    const MetricsTable& m = ctx.metrics;
    landscape::MetricColumns work;
    for (const auto& key : m.feature_keys) {
        work.names.push_back(key);
        work.columns.emplace_back(m.columns[metric_index(key)]);
    }
    // The signatures are only needed to number the distinct results: they go once numbered.
    landscape::DistinctResults distinct =
        landscape::distinct_results(landscape::outcome_signature(work, m.feature_keys));
    ctx.n_distinct = static_cast<long long>(distinct.count());
    ctx.composite = landscape::normalised_composite(work, distinct);
    ctx.representatives = std::move(distinct.representatives);
    ctx.pass_rep = std::move(distinct.index);

    const std::vector<double>& perf =
        m.has(Metric::profit_factor) ? m.col(Metric::profit_factor) : m.col(Metric::net_profit);
    double threshold = m.has(Metric::profit_factor) ? 1.0 : 0.0;
    auto profitable = std::count_if(perf.begin(), perf.end(), [&](double v) { return v > threshold; });
    ctx.profitable_share = m.rows ? static_cast<double>(profitable) / m.rows : 0.0;

    const InputsTable& in = ctx.inputs;
    ctx.n_inputs = static_cast<int>(in.names.size());
    ctx.is_dead.assign(in.names.size(), false);
    if (in.names.empty()) return;

    landscape::InputColumns inputs = landscape::columns_of(in.names, in.columns);
    ctx.no_effect = landscape::no_effect_inputs(inputs, std::span<const std::uint32_t>(ctx.pass_rep));
    std::vector<std::string> dead_set = landscape::dead_inputs(inputs, ctx.no_effect);
    for (std::size_t j = 0; j < in.names.size(); ++j) ctx.is_dead[j] = ctx.no_effect[j].no_effect;
    ctx.dead = dead_set;
    std::sort(ctx.dead.begin(), ctx.dead.end());

    std::vector<std::span<const double>> targets = {ctx.composite};
    if (m.has(Metric::drawdown)) targets.emplace_back(m.col(Metric::drawdown));
    std::vector<std::vector<double>> impacts = landscape::input_impacts(inputs, targets, dead_set);
    ctx.impact = std::move(impacts[0]);
    if (m.has(Metric::drawdown)) {
        ctx.dd_impact = std::move(impacts[1]);
        ctx.dd_drivers = drawdown_drivers(in.names, ctx.dd_impact);
    }
    ctx.tested_ranges = landscape::tested_ranges(inputs);
    ctx.n_effective_inputs = ctx.n_inputs - static_cast<int>(dead_set.size());
}

void normalise_drawdown(std::vector<double>& dd, std::string_view name) {
    bool fractions = false;
    // A column named in percent already holds percent, however small its values: a drawdown
    // of 0.72 % to 1.37 % is not 72 % to 137 %. The median is only taken when no value is
    // too large for a fraction.
    if (core::drawdown_unit(name) != core::DrawdownUnit::percent) {
        bool any = false;
        double max_abs = 0.0;
        for (double v : dd) {
            if (std::isnan(v)) continue;
            any = true;
            max_abs = std::max(max_abs, std::fabs(v));
        }
        if (any && max_abs <= 1.5) {
            std::vector<double> a;
            a.reserve(dd.size());
            for (double v : dd)
                if (!std::isnan(v)) a.push_back(std::fabs(v));
            fractions = ml::median(a) < 1.0;
        }
    }
    for (double& v : dd) v = std::fabs(fractions ? v * 100.0 : v);
}

std::vector<std::string> drawdown_drivers(std::span<const std::string> names,
                                          std::span<const double> dd_impact) {
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dd_impact[a] > dd_impact[b]; });
    std::vector<std::string> out;
    for (std::size_t j : order) {
        if (out.size() == MAX_DD_DRIVERS) break;
        if (dd_impact[j] >= DD_DRIVER_MIN_SHARE) out.push_back(names[j]);
    }
    return out;
}

void read_export_head(Context& ctx, std::string_view data, std::string_view filename) {
    ctx.head_metadata = ingest::detect_metadata(data, filename);
    ctx.head_window =
        ingest::window_or_period(ingest::detect_window(data, filename), ctx.head_metadata);
}

std::optional<std::string> prepare(Context& ctx, std::string_view data,
                                   const std::string& filename,
                                   const std::optional<Mapping>& mapping,
                                   const std::string& firm, const Progress& progress,
                                   const BytesRead& bytes_read) {
    ctx.source_name = filename;
    core::ExportTable table;
    report_stage(progress, Stage::reading);
    try {
        table = ingest::_read_any(data, filename);
    } catch (const std::exception& e) {
        return ERR_READ + ingest::read_failure_text(e);
    }
    // The title block and the window the export names are read now, so that the bytes are
    // not needed after the table: their owner may free them for the stages to come.
    read_export_head(ctx, data, filename);
    if (bytes_read) bytes_read();
    // Rows are counted before the empty columns go: a table whose every column is empty still
    // has its rows (and then lacks a performance column, not passes).
    report_stage(progress, Stage::preparation);
    const std::size_t n_rows = table.rows();
    drop_empty_columns(table);
    if (n_rows < MIN_ROWS) return std::string(ERR_FEW_ROWS);

    Resolved cols = (mapping && !mapping->empty()) ? resolve_mapping(table, *mapping)
                                                   : resolve_auto(table);

    for (const auto& [key, c] : cols.metrics) {
        ctx.metrics_found.push_back(key);
        const int m = metric_index(key);
        if (m >= 0) ctx.metrics.mapped[m] = true;  // expected_payoff: listed, never analysed
    }
    for (int m = 0; m < N_METRICS; ++m)
        if (ctx.metrics.mapped[m]) ctx.metrics.feature_keys.push_back(METRIC_KEYS[m]);
    ctx.n_features_used = static_cast<int>(ctx.metrics.feature_keys.size());
    if (!ctx.metrics.has(Metric::profit_factor) && !ctx.metrics.has(Metric::net_profit))
        return std::string(ERR_NO_PERFORMANCE);

    // Every column read as numbers below, in the order read: the metrics, the pass ids, the
    // back and forward results and the inputs.
    const std::ptrdiff_t pass_col = find_column(core::ColumnIndex(table.names), "Pass");
    const std::optional<std::array<std::size_t, 2>> back_forward = back_and_forward_columns(table);
    std::vector<std::size_t> reads;
    for (const auto& [key, c] : cols.metrics)
        if (metric_index(key) >= 0) reads.push_back(c);
    if (pass_col >= 0) reads.push_back(static_cast<std::size_t>(pass_col));
    if (back_forward) reads.insert(reads.end(), back_forward->begin(), back_forward->end());
    reads.insert(reads.end(), cols.params.begin(), cols.params.end());
    const unsigned threads = n_rows >= PARALLEL_ROWS ? 0 : 1;
    ColumnNumbers numbers(table, reads, threads);

    // Only the canonical metrics become features.
    std::array<std::vector<double>, N_METRICS> raw;
    for (const auto& [key, c] : cols.metrics)
        if (const int m = metric_index(key); m >= 0) raw[m] = numbers.take(c);
    for (const auto& [key, c] : cols.metrics)
        if (key == "drawdown")
            normalise_drawdown(raw[static_cast<int>(Metric::drawdown)], table.names[c]);

    // Keep the rows whose every feature is a finite number.
    ctx.kept_rows.reserve(n_rows);
    for (std::size_t r = 0; r < n_rows; ++r) {
        bool complete = true;
        for (int m = 0; m < N_METRICS && complete; ++m)
            if (ctx.metrics.mapped[m] && !std::isfinite(raw[m][r])) complete = false;
        if (complete) ctx.kept_rows.push_back(r);
    }
    const std::vector<std::size_t>& kept = ctx.kept_rows;
    if (kept.size() < MIN_ROWS) return std::string(ERR_FEW_CLEAN_ROWS);

    ctx.metrics.rows = kept.size();
    for (int m = 0; m < N_METRICS; ++m)
        if (ctx.metrics.mapped[m]) ctx.metrics.columns[m] = over_kept(std::move(raw[m]), kept);
    ctx.n_passes = static_cast<long long>(kept.size());

    if (pass_col >= 0) {
        ctx.pass_ids = over_kept(numbers.take(static_cast<std::size_t>(pass_col)), kept);
    } else {
        ctx.pass_ids.resize(kept.size());
        std::iota(ctx.pass_ids.begin(), ctx.pass_ids.end(), 1.0);
    }

    if (back_forward)
        ctx.back_forward = std::array<std::vector<double>, 2>{
            over_kept(numbers.take((*back_forward)[0]), kept),
            over_kept(numbers.take((*back_forward)[1]), kept)};

    // The inputs are cleaned side by side, then the analysable ones kept in mapping order.
    std::vector<std::vector<double>> params;
    for (std::size_t c : cols.params) params.push_back(numbers.take(c));
    std::vector<char> usable(params.size(), 0);
    core::parallel_for(params.size(), threads, [&](std::size_t j) {
        std::vector<double>& values = params[j];
        values = over_kept(std::move(values), kept);
        usable[j] = clean_input(values);
    });
    for (std::size_t j = 0; j < params.size(); ++j) {
        if (!usable[j]) continue;
        ctx.inputs.names.push_back(table.names[cols.params[j]]);
        ctx.inputs.columns.push_back(std::move(params[j]));
    }

    core::ExportTable winrate_table = winrate_candidates(table, kept);
    ctx.winrate_kept = core::_winrate_series(winrate_table);
    table = {};  // the export is not read again

    const FirmLimit& limit = firm_limit(firm);
    ctx.firm = std::string(limit.key);
    ctx.firm_label = std::string(limit.label);
    ctx.firm_max_loss = limit.max_loss;

    report_stage(progress, Stage::input_impact);
    analyse_landscape(ctx);
    return std::nullopt;
}

}  // namespace hv::evaluate
