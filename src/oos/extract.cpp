#include "oos/extract.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/column_plan.hpp"
#include "core/numeric.hpp"
#include "ml/stats.hpp"
#include "oos/input_match.hpp"
#include "ingest/reader_parts.hpp"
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

// The rows at the recommended inputs: each input that some row matches narrows the selection.
std::vector<char> select_rows(const ExportTable& table, const Json& recommended) {
    std::vector<char> selected(table.rows(), 1);
    if (!recommended.is_object()) return selected;
    const core::ColumnIndex index(table.names);
    for (const auto& [name, raw] : recommended.items()) {
        const auto column = index.find(name);
        const auto value = _num(raw);
        if (!column || !value) continue;
        const NumericColumn cells = core::_to_numeric(table.columns[*column]);
        const bool whole = is_whole(*value);
        std::vector<char> hit(cells.size());
        bool any = false;
        for (std::size_t r = 0; r < cells.size(); ++r) {
            hit[r] = input_matches(cells[r], *value, whole);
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
        std::optional<double> m;
        if (!values.empty()) m = ml::median(values);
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
std::optional<Extraction> from_report(const std::vector<ingest::NamedTable>& grids,
                                      bool search_names) {
    LabelReport report = read_label_report(grids, search_names);
    if (report.metrics.empty()) return std::nullopt;
    Extraction out;
    out.n_rows = 1;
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


// The cells of a column from row `start` on.
core::Column rows_from(const core::Column& column, std::size_t start) {
    core::Column out;
    for (std::size_t r = start; r < column.size(); ++r) {
        switch (column.kind(r)) {
            case core::CellKind::number: out.push_number(column.number(r)); break;
            case core::CellKind::boolean: out.push_bool(column.number(r) != 0.0); break;
            case core::CellKind::text: out.push_text(column.text(r)); break;
            case core::CellKind::missing: out.push_missing(); break;
        }
    }
    return out;
}

// The run of a grid whose column names are those of a trade list.
std::optional<TradeListRun> trade_list_run(const ExportTable& table, const Json& recommended) {
    if (names_passes(table, recommended)) return std::nullopt;
    const auto columns = trade_list_columns(table.names);
    if (!columns) return std::nullopt;
    return sum_trade_list(table, *columns);
}

// A list of trades inside a grid, below a row of its column names (the deals of a
// single-test report): the first such row whose list holds a trade.
std::optional<TradeListRun> embedded_trade_list(const ExportTable& table, const Json& recommended) {
    for (std::size_t r = 0; r + 1 < table.rows(); ++r) {
        std::vector<std::string> names;
        for (const auto& column : table.columns) names.emplace_back(column.text(r));
        if (!trade_list_columns(names)) continue;
        ExportTable below;
        below.names = ingest::unique_column_names(std::move(names));
        for (const auto& column : table.columns) below.columns.push_back(rows_from(column, r + 1));
        if (auto run = trade_list_run(below, recommended)) return run;
    }
    return std::nullopt;
}

}  // namespace

Extraction extract_oos_metrics(std::string_view bytes, std::string_view filename,
                               const Json& recommended) {
    ExportTable table;
    std::vector<ingest::NamedTable> grids;
    const bool document = ingest::holds_several_grids(filename);
    try {
        table = core::without_empty_columns(ingest::_read_any(bytes, filename));
        // A file of one table is read once; a document's every sheet or table is read again.
        if (document) grids = ingest::read_all_grids(bytes, filename);
    } catch (const ingest::ReadFailure& e) {
        Extraction out;
        out.failure = e.what();
        return out;
    }
    if (grids.empty()) grids.push_back({"", table});
    for (auto& g : grids) g.table = core::without_empty_columns(std::move(g.table));

    const std::optional<TradeListRun> trades = trade_list_run(table, recommended);
    std::vector<std::pair<std::string, std::size_t>> metric_columns;
    for (std::size_t c = 0; c < table.width() && !trades; ++c) {
        const auto key = six_metric(table.names[c]);
        if (!key) continue;
        const bool taken = std::any_of(metric_columns.begin(), metric_columns.end(),
                                       [&](const auto& m) { return m.first == *key; });
        if (!taken) metric_columns.emplace_back(std::string(*key), c);
    }
    // A document (a workbook, an HTML page) is a report when its metric-named columns hold no
    // numbers: its first row was a row of labels and values. A file of one table keeps its
    // reading as a table.
    if (!metric_columns.empty()) {
        Extraction passes = from_table(table, metric_columns, recommended);
        if (passes.metrics || !document) return passes;
    }

    // A report's table of metrics wins over the list of its deals: the label search leaves out
    // the grids that are lists of trades.
    // The file's own table is a list of trades before any other grid of the document is.
    std::vector<ingest::NamedTable> report_grids;
    std::optional<TradeListRun> list = trades;
    for (auto& g : grids) {
        // A file of one table has that table as its one grid.
        auto run = document ? trade_list_run(g.table, recommended) : trades;
        if (!run) report_grids.push_back(std::move(g));
        else if (!list) list = std::move(run);
    }
    if (auto report = from_report(report_grids, document)) return std::move(*report);
    if (list) return from_trade_list(*list);
    for (const auto& g : report_grids)
        if (auto run = embedded_trade_list(g.table, recommended)) return from_trade_list(*run);
    Extraction out;
    out.n_rows = 1;
    out.failure = "no metric column, list of trades or metric label was found";
    return out;
}

Json inspection_dict(const Extraction& e) {
    Json metrics = Json::object();
    if (e.metrics) {
        for (const auto& [key, value] : *e.metrics) {
            const auto source = e.sources.find(key);
            metrics[key] = {{"value", value},
                            {"source", source == e.sources.end() ? "" : source->second}};
        }
    }
    Json j = Json::object();
    j["ok"] = e.metrics.has_value();
    j["shape"] = e.shape.empty() ? Json(nullptr) : Json(e.shape);
    j["n_rows"] = e.n_rows;
    j["counted"] = e.shape == SHAPE_TRADE_LIST ? "trades" : "rows";
    j["matched_point"] = e.matched_point;
    j["metrics"] = std::move(metrics);
    j["reason"] = e.failure.empty() ? Json(nullptr) : Json(e.failure);
    return j;
}

}  // namespace hv::oos
