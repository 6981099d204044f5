// The column plan the mapping page shows, proposed from the table read from an upload.
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "core/column_plan.hpp"
#include "core/format.hpp"

namespace hv::core {

namespace {

constexpr std::size_t kMinRows = 8;
constexpr std::size_t kPreviewRows = 4;

bool all_missing(const Column& column) {
    for (CellKind k : column.kinds)
        if (k != CellKind::missing) return false;
    return true;
}

// One preview row as a JSON object keyed by column name. The object is filled in column
// order through an index of the names placed, since looking each name up in the object
// itself would take time quadratic in the width; a repeated name keeps its first place and
// takes the later value, as assigning by key does.
Json preview_row(const std::vector<std::pair<std::string, std::string>>& row) {
    Json cells = Json::object();
    auto& object = cells.get_ref<Json::object_t&>();
    using Entries = Json::object_t::Container;
    std::unordered_map<std::string_view, std::size_t> placed;
    placed.reserve(row.size());
    for (const auto& [name, text] : row) {
        const auto [it, fresh] = placed.emplace(name, object.size());
        if (fresh)
            object.Entries::emplace_back(name, text);
        else
            object.Entries::operator[](it->second).second = text;
    }
    return cells;
}

}  // namespace

ColumnPlan failed_plan(std::string error) {
    ColumnPlan plan;
    plan.ok = false;
    plan.error = std::move(error);
    return plan;
}

ExportTable without_empty_columns(ExportTable table) {
    ExportTable kept;
    for (std::size_t c = 0; c < table.width(); ++c) {
        if (all_missing(table.columns[c])) continue;
        kept.names.push_back(std::move(table.names[c]));
        kept.columns.push_back(std::move(table.columns[c]));
    }
    return kept;
}

std::string cell_display_text(const Column& column, std::size_t row) {
    switch (column.kind(row)) {
        case CellKind::missing:
            return "";
        case CellKind::text:
            return std::string(column.text(row));
        case CellKind::boolean:
            return column.number(row) != 0 ? "TRUE" : "FALSE";
        case CellKind::number:
            break;
    }
    return plain(column.number(row));
}

Json public_dict(const ColumnPlan& plan) {
    Json metrics = Json::object();
    for (const auto& [key, column] : plan.metrics) metrics[key] = column;
    Json preview = Json::array();
    for (const auto& row : plan.preview) preview.push_back(preview_row(row));
    Json out = Json::object();
    out["ok"] = plan.ok;
    out["error"] = optional_json(plan.error);
    out["n_rows"] = plan.n_rows;
    out["all_columns"] = plan.all_columns;
    out["metrics"] = std::move(metrics);
    out["params"] = plan.params;
    out["ignored"] = plan.ignored;
    out["preview"] = std::move(preview);
    out["window_start"] = plan.window_start;
    out["window_end"] = plan.window_end;
    out["window_label"] = plan.window_label;
    if (plan.export_metadata) out["export_metadata"] = public_dict(*plan.export_metadata);
    return out;
}

ColumnPlan plan_table(ExportTable table) {
    // Counted before the empty columns go: a table whose every column is empty still has
    // its rows.
    const std::size_t n_rows = table.rows();
    table = without_empty_columns(std::move(table));
    if (n_rows < kMinRows)
        return failed_plan(
            "Not enough optimization passes (need ~8+ rows). Export the full optimization "
            "results, not a single backtest.");

    AutoPlan autoplan = _auto_plan(table);
    ColumnPlan plan;
    plan.ok = true;
    plan.n_rows = static_cast<long long>(n_rows);
    plan.all_columns = table.names;
    for (std::string_view key : CANONICAL_METRICS) {
        const std::string* column = autoplan.metric(key);
        plan.metrics.emplace_back(std::string(key), column ? *column : std::string());
    }
    plan.params = std::move(autoplan.params);
    plan.ignored = std::move(autoplan.ignored);
    for (std::size_t r = 0; r < std::min(kPreviewRows, n_rows); ++r) {
        std::vector<std::pair<std::string, std::string>> row;
        for (std::size_t c = 0; c < table.width(); ++c)
            row.emplace_back(table.names[c], cell_display_text(table.columns[c], r));
        plan.preview.push_back(std::move(row));
    }
    return plan;
}

}  // namespace hv::core
