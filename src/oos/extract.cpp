#include "oos/extract.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/column_plan.hpp"
#include "core/numeric.hpp"
#include "ingest/readers.hpp"
#include "oos/label_report.hpp"
#include "oos/trade_list.hpp"

namespace hv::oos {

namespace {

using core::ExportTable;
using core::NumericColumn;

bool is_six(std::string_view key) {
    return std::find(core::CANONICAL_METRICS.begin(), core::CANONICAL_METRICS.end(), key) !=
           core::CANONICAL_METRICS.end();
}

// One of the six metric keys for a name, or absent (also for "expected_payoff").
std::optional<std::string_view> six_metric(std::string_view name) {
    auto key = core::_match_metric(name);
    if (key && is_six(*key)) return key;
    return std::nullopt;
}

std::optional<double> median_of(std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    if (values.size() % 2 == 1) return values[mid];
    const double a = values[mid - 1], b = values[mid], sum = a + b;
    // Two finite values whose sum overflows: halving first keeps their mean finite.
    if (!std::isfinite(sum) && std::isfinite(a) && std::isfinite(b)) return a / 2.0 + b / 2.0;
    return sum / 2.0;
}

// Whether a cell holds the recommended value: the same whole number after rounding, or within
// 2 % of a fractional value. A missing cell never matches.
bool matches(double cell, double value, bool whole) {
    if (std::isnan(cell)) return false;
    if (whole) return std::nearbyint(cell) == value;
    return std::fabs(cell - value) <= 0.02 * std::fabs(value) + 1e-09;
}

// The rows at the recommended inputs: each input that some row matches narrows the selection.
std::vector<char> select_rows(const ExportTable& table, const Json& recommended) {
    std::vector<char> selected(table.rows(), 1);
    if (!recommended.is_object()) return selected;
    for (const auto& [name, raw] : recommended.items()) {
        const auto it = std::find(table.names.begin(), table.names.end(), name);
        const auto value = _num(raw);
        if (it == table.names.end() || !value) continue;
        const NumericColumn cells =
            core::_to_numeric(table.columns[static_cast<std::size_t>(it - table.names.begin())]);
        const bool whole = std::isfinite(*value) && std::nearbyint(*value) == *value;
        std::vector<char> hit(cells.size());
        bool any = false;
        for (std::size_t r = 0; r < cells.size(); ++r) {
            hit[r] = matches(cells[r], *value, whole);
            any = any || hit[r];
        }
        if (!any) continue;
        for (std::size_t r = 0; r < selected.size(); ++r) selected[r] = selected[r] && hit[r];
    }
    return selected;
}

std::string column_source(const ExportTable& table, std::size_t column, std::size_t rows) {
    std::string s = "column \"" + table.names[column] + "\"";
    if (rows != 1) s += ", median of " + std::to_string(rows) + " rows";
    return s;
}

Extraction from_table(const ExportTable& table,
                      const std::vector<std::pair<std::string, std::size_t>>& metric_columns,
                      const Json& recommended) {
    std::vector<char> use = select_rows(table, recommended);
    const auto n_selected = std::count(use.begin(), use.end(), 1);
    const bool narrowed = n_selected > 0 && static_cast<std::size_t>(n_selected) < table.rows();
    if (!narrowed) std::fill(use.begin(), use.end(), 1);

    Metrics metrics;
    std::map<std::string, std::string> sources;
    for (const auto& [key, column] : metric_columns) {
        const NumericColumn cells = core::_to_numeric(table.columns[column]);
        std::vector<double> values;
        for (std::size_t r = 0; r < cells.size(); ++r)
            if (use[r] && !std::isnan(cells[r])) values.push_back(cells[r]);
        const std::size_t n = values.size();
        auto m = median_of(values);
        if (m && key == "drawdown") m = _normalise_dd(m, table.names[column]);
        if (m) {
            metrics[key] = *m;
            sources[key] = column_source(table, column, n);
        }
    }
    Extraction out;
    out.shape = SHAPE_TABLE;
    out.n_rows = narrowed ? n_selected : static_cast<long long>(table.rows());
    out.matched_point = narrowed;
    if (!metrics.empty()) out.metrics = std::move(metrics), out.sources = std::move(sources);
    else out.failure = "the metric columns hold no numbers";
    return out;
}

// A label-and-value report: one run, its values picked out by label.
Extraction from_report(const std::vector<Grid>& grids) {
    LabelReport report = read_label_report(grids);
    Extraction out;
    out.n_rows = 1;
    if (report.metrics.empty()) {
        out.failure = "no metric column, list of trades or metric label was found";
        return out;
    }
    out.shape = SHAPE_REPORT;
    out.metrics = std::move(report.metrics);
    out.sources = std::move(report.sources);
    return out;
}

Extraction from_trade_list(const TradeListRun& run) {
    Extraction out;
    out.shape = SHAPE_TRADE_LIST;
    out.n_rows = run.trades;
    out.metrics = run.metrics;
    out.sources = run.sources;
    return out;
}

// Whether the names are those of a table of passes rather than of trades: a column of a
// metric only passes have (profit factor, trade count, Sharpe, recovery factor, expected
// payoff), or a column of a recommended input.
bool names_passes(const ExportTable& table, const Json& recommended) {
    for (const auto& name : table.names) {
        const auto key = core::_match_metric(name);
        if (key && *key != "net_profit" && *key != "drawdown") return true;
        if (recommended.is_object() && recommended.contains(name)) return true;
    }
    return false;
}

}  // namespace

Extraction extract_oos_metrics(std::string_view bytes, std::string_view filename,
                               const Json& recommended) {
    ExportTable table;
    try {
        table = core::without_empty_columns(ingest::_read_any(bytes, filename));
    } catch (const ingest::ReadFailure& e) {
        Extraction out;
        out.failure = e.what();
        return out;
    }
    if (!names_passes(table, recommended)) {
        if (const auto columns = trade_list_columns(table.names))
            if (const auto run = sum_trade_list(table, *columns)) return from_trade_list(*run);
    }
    std::vector<std::pair<std::string, std::size_t>> metric_columns;
    for (std::size_t c = 0; c < table.width(); ++c) {
        const auto key = six_metric(table.names[c]);
        if (!key) continue;
        const bool taken = std::any_of(metric_columns.begin(), metric_columns.end(),
                                       [&](const auto& m) { return m.first == *key; });
        if (!taken) metric_columns.emplace_back(std::string(*key), c);
    }
    if (!metric_columns.empty()) return from_table(table, metric_columns, recommended);
    std::vector<Grid> grids;
    grids.push_back({"", std::move(table)});
    return from_report(grids);
}

}  // namespace hv::oos
