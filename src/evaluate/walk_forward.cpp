/*
 * Builds two lists of values, one in-sample and one out-of-sample, in which the same index means
 * the same pass, and hands them to oos::measure_walk_forward. _walk_forward takes the back and
 * forward results already held in the evaluation when there are any. Otherwise it reads both
 * exports again, joins their passes by the recommended inputs, drops passes with incomplete
 * metrics and reduces each remaining pass to one comparable value. A missing column, a short file
 * or an unreadable one yields no measurement instead of an error.
 */
#include "evaluate/walk_forward.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/column_plan.hpp"
#include "core/format.hpp"
#include "core/numeric.hpp"
#include "evaluate/prepare.hpp"
#include "ingest/readers.hpp"
#include "landscape/composite.hpp"
#include "landscape/signatures.hpp"
#include "oos/input_match.hpp"
#include "oos/pass_join.hpp"

namespace hv::evaluate {

namespace {

using core::ExportTable;

// A file that cannot be read becomes an absent table, so a bad out-of-sample file costs only this
// measurement. Column positions refer to the table after its empty columns are dropped.
std::optional<ExportTable> read_table(std::string_view bytes, std::string_view filename) {
    try {
        return core::without_empty_columns(ingest::_read_any(bytes, filename));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Exact name match, first hit wins. Test for -1 before casting to size_t, where it would turn into
// a huge index.
std::ptrdiff_t column_of(const ExportTable& t, std::string_view name) {
    const auto it = std::find(t.names.begin(), t.names.end(), name);
    return it == t.names.end() ? -1 : it - t.names.begin();
}

// Metric key -> column position, from the mapping when one was confirmed, else the automatic
// plan; only the six metrics.
std::vector<std::pair<std::string, std::size_t>> metric_columns(
    const ExportTable& t, const std::optional<Mapping>& mapping) {
    std::vector<std::pair<std::string, std::string>> named;
    if (mapping && !mapping->empty())
        named = mapping->metrics;
    else
        named = core::_auto_plan(t).metrics;
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& [key, name] : named) {
        // A mapped name that the table does not have is left out without an error, so callers must
        // check for the keys they need.
        if (key == "expected_payoff" || name.empty()) continue;
        if (const auto c = column_of(t, name); c >= 0) out.emplace_back(key, static_cast<std::size_t>(c));
    }
    return out;
}

// Returns a pointer into `cols`, valid only while that vector is unchanged, or null when the key
// is absent.
const std::size_t* find_key(const std::vector<std::pair<std::string, std::size_t>>& cols,
                            std::string_view key) {
    for (const auto& [k, c] : cols)
        if (k == key) return &c;
    return nullptr;
}

// A metric's values at the given rows; a drawdown by its magnitude, whatever sign the export
// writes it with.
std::vector<double> metric_at(const ExportTable& t, std::size_t column, std::string_view key,
                              const std::vector<std::size_t>& rows) {
    // A NaN cell stays NaN through fabs, so the completeness check in from_joined_exports still
    // drops it.
    const core::NumericColumn cells = core::_to_numeric(t.columns[column]);
    std::vector<double> out;
    out.reserve(rows.size());
    for (std::size_t r : rows) out.push_back(key == "drawdown" ? std::fabs(cells[r]) : cells[r]);
    return out;
}

// The metrics both sides measure, in the composite's order; net profit alone when neither
// side has a composite metric the other shares.
std::vector<std::string> shared_keys(const std::vector<std::pair<std::string, std::size_t>>& is,
                                     const std::vector<std::pair<std::string, std::size_t>>& oos) {
    std::vector<std::string> keys;
    for (const auto& [key, weight] : landscape::W)
        if (find_key(is, key) && find_key(oos, key)) keys.emplace_back(key);
    if (keys.empty() && find_key(is, "net_profit") && find_key(oos, "net_profit"))
        keys.emplace_back("net_profit");
    return keys;
}

// The value compared per pass, higher is better: the one metric (a drawdown negated), or the
// rank-normalised composite of the metrics, which ranks drawdown low-is-better itself.
std::vector<double> compared_values(const std::vector<std::string>& keys,
                                    const std::vector<std::vector<double>>& values, bool composite) {
    // `keys` and `values` run in parallel and must not be empty. A drawdown of 8 against 12
    // becomes -8 against -12, so the smaller one ranks higher.
    if (!composite) {
        std::vector<double> out = values.front();
        if (keys.front() == "drawdown")
            for (double& v : out) v = -v;
        return out;
    }
    // Normalised over the passes given, so a composite value has meaning only against others from
    // the same call.
    const landscape::MetricColumns work = landscape::columns_of(keys, values);
    return landscape::normalised_composite(work, landscape::outcome_signature(work, keys));
}

// The in-sample row of the recommended pass: every recommended input matched.
std::optional<std::size_t> recommended_row(const core::EvalResult& result,
                                           const std::vector<core::NumericColumn>& inputs) {
    // inputs[j] must be the column of result.params[j], and the columns equally long. The first
    // matching row wins, and the index returned is a row of the whole in-sample table, not of the
    // joined passes.
    const std::size_t rows = inputs.empty() ? 0 : inputs.front().size();
    for (std::size_t r = 0; r < rows; ++r) {
        bool all = true;
        for (std::size_t j = 0; j < inputs.size() && all; ++j) {
            const double value = result.params[j].recommended;
            all = oos::input_matches(inputs[j][r], value, oos::is_whole(value));
        }
        if (all) return r;
    }
    return std::nullopt;
}

// Reads _back_forward without a test; _walk_forward checks it first. _rec_position is used as the
// index into both lists.
std::optional<oos::WalkForward> from_forward_columns(const core::EvalResult& result) {
    const auto& [back, forward] = *result._back_forward;
    oos::WalkForwardInput in;
    in.source = oos::WF_FORWARD_COLUMNS;
    in.measure = "Back Result / Forward Result";
    in.is_values = back;
    in.oos_values = forward;
    in.recommended = result._rec_position;
    return oos::measure_walk_forward(in);
}

std::optional<oos::WalkForward> from_joined_exports(const core::EvalResult& result,
                                                    const WalkForwardSources& s) {
    // Without recommended inputs there is nothing to join the passes by.
    if (s.oos_bytes.empty() || result.params.empty()) return std::nullopt;
    const auto oos_table = read_table(s.oos_bytes, s.oos_filename);
    if (!oos_table || oos_table->rows() < MIN_ROWS) return std::nullopt;
    // Every recommended input must exist out-of-sample. Checking this before the in-sample export
    // is read saves parsing it for a file from another grid.
    for (const auto& p : result.params)
        if (column_of(*oos_table, p.name) < 0) return std::nullopt;
    const auto is_table = read_table(s.is_bytes, s.is_filename);
    if (!is_table) return std::nullopt;

    // Both lists are filled in the order of result.params, so index j is the same input on either
    // side; the join and recommended_row depend on that.
    std::vector<core::NumericColumn> is_inputs, oos_inputs;
    for (const auto& p : result.params) {
        const auto c = column_of(*is_table, p.name);
        if (c < 0) return std::nullopt;
        is_inputs.push_back(core::_to_numeric(is_table->columns[static_cast<std::size_t>(c)]));
        oos_inputs.push_back(core::_to_numeric(
            oos_table->columns[static_cast<std::size_t>(column_of(*oos_table, p.name))]));
    }
    // The confirmed mapping names columns of the in-sample export only. The out-of-sample columns
    // are planned automatically, and the two sides meet by metric key, not by column name.
    const auto is_cols = metric_columns(*is_table, s.mapping);
    const auto oos_cols = metric_columns(*oos_table, std::nullopt);

    std::vector<std::string> keys;
    std::string measure;
    if (s.metric) {
        // A requested metric missing on either side ends the measurement; there is no fallback to
        // the composite.
        if (!find_key(is_cols, *s.metric) || !find_key(oos_cols, *s.metric)) return std::nullopt;
        keys = {*s.metric};
        measure = std::string(core::metric_label(*s.metric));
    } else {
        keys = shared_keys(is_cols, oos_cols);
        if (keys.empty()) return std::nullopt;
        measure = "composite of";
        for (const auto& k : keys) measure += (&k == &keys.front() ? " " : ", ") + std::string(core::metric_label(k));
    }

    // The spans only view the input columns, so is_inputs and oos_inputs must stay alive and
    // unresized until the join is done.
    std::vector<std::span<const double>> is_views(is_inputs.begin(), is_inputs.end());
    std::vector<std::span<const double>> oos_views(oos_inputs.begin(), oos_inputs.end());
    const oos::PassJoin join = oos::join_passes(is_views, oos_views);

    // The compared metrics at the joined passes, kept where every one is a number on both sides.
    std::vector<std::vector<double>> is_vals, oos_vals;
    for (const auto& k : keys) {
        is_vals.push_back(metric_at(*is_table, *find_key(is_cols, k), k, join.is_rows));
        oos_vals.push_back(metric_at(*oos_table, *find_key(oos_cols, k), k, join.oos_rows));
    }
    // Holds the in-sample table row of each pass kept, in step with is_kept and oos_kept; it is
    // needed below to find the recommended pass again.
    std::vector<std::size_t> is_rows;
    std::vector<std::vector<double>> is_kept(keys.size()), oos_kept(keys.size());
    for (std::size_t i = 0; i < join.is_rows.size(); ++i) {
        bool complete = true;
        // One missing metric on one side drops the whole pass from both, which keeps all the lists
        // equally long.
        for (std::size_t j = 0; j < keys.size() && complete; ++j)
            complete = std::isfinite(is_vals[j][i]) && std::isfinite(oos_vals[j][i]);
        if (!complete) continue;
        is_rows.push_back(join.is_rows[i]);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            is_kept[j].push_back(is_vals[j][i]);
            oos_kept[j].push_back(oos_vals[j][i]);
        }
    }
    // Passes dropped for incomplete metrics count as unmatched on both sides: 100 joined and 97
    // kept adds 3 to each count.
    const long long incomplete = static_cast<long long>(join.is_rows.size() - is_rows.size());

    oos::WalkForwardInput in;
    in.source = oos::WF_JOINED_EXPORTS;
    in.measure = measure;
    in.is_unmatched = join.is_unmatched + incomplete;
    in.oos_unmatched = join.oos_unmatched + incomplete;
    // A requested metric is compared by its own value. Without one the composite path is taken,
    // even when just one key is shared.
    in.is_values = compared_values(keys, is_kept, !s.metric);
    in.oos_values = compared_values(keys, oos_kept, !s.metric);
    // Translates a table row into a position among the kept passes: with rows 4, 7 and 9 kept, row
    // 7 becomes 1. If the recommended pass was not joined or was dropped, in.recommended keeps its
    // default.
    if (const auto rec = recommended_row(result, is_inputs)) {
        const auto it = std::find(is_rows.begin(), is_rows.end(), *rec);
        if (it != is_rows.end()) in.recommended = static_cast<std::size_t>(it - is_rows.begin());
    }
    return oos::measure_walk_forward(in);
}

}  // namespace

std::optional<oos::WalkForward> _walk_forward(const core::EvalResult& result,
                                              const WalkForwardSources& sources) {
    // Results inside the export take precedence, even when an out-of-sample file was also given.
    if (result._back_forward) return from_forward_columns(result);
    return from_joined_exports(result, sources);
}

std::optional<std::string> walk_forward_warning(const oos::WalkForward& w) {
    // The coefficient is tested as well as the verdict because the text below dereferences it.
    if (w.verdict != oos::WF_REVERSES || !w.spearman) return std::nullopt;
    return "The in-sample ranking reversed out-of-sample (Spearman " + core::fixed(*w.spearman, 2) +
           " over " + core::integer(w.n_passes) +
           " passes): the best in-sample passes did worst later, so the in-sample optimum is "
           "likely curve-fit.";
}

}  // namespace hv::evaluate
