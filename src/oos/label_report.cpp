#include "oos/label_report.hpp"

#include <cmath>
#include <optional>
#include <tuple>

#include "core/column_plan.hpp"
#include "ingest/reader_parts.hpp"
#include "oos/labels.hpp"
#include "oos/money_text.hpp"

namespace hv::oos {
namespace {

using core::CellKind;

struct LabelMatch {
    std::string key;  // empty: a label of no compared metric
    std::size_t rank;
};

// The metric a label names: the label table first, then the loose metric-name patterns.
std::optional<LabelMatch> match_label(std::string_view text) {
    const std::string folded = fold_label(text);
    for (std::size_t i = 0; i < REPORT_LABELS.size(); ++i)
        if (REPORT_LABELS[i].label == folded) return LabelMatch{std::string(REPORT_LABELS[i].key), i};
    const auto key = core::_match_metric(text);
    if (!key || *key == "expected_payoff") return std::nullopt;
    return LabelMatch{std::string(*key), REPORT_LABELS.size()};
}

bool marks_percent(std::string_view name) {
    return core::drawdown_unit(name) == core::DrawdownUnit::percent;
}

// A column name a reader made up for a grid without a header says nothing to the reader.
// Nor does a name that is itself a value (a document whose first row holds labels and values).
bool shown_name(std::string_view name) {
    if (name.empty() || name.starts_with("Unnamed: ")) return false;
    const ValueText v = parse_value_text(name);
    return !v.amount && !v.percent;
}

// A column whose header marks a percentage holds percentages.
bool percent_column(std::string_view name) { return shown_name(name) && marks_percent(name); }

// The values right of a label: up to the first cell that holds text but no value.
struct Values {
    std::optional<double> amount, percent;
    std::size_t amount_column = 0, percent_column = 0;
};

Values values_right_of(const core::ExportTable& t, std::size_t row, std::size_t column) {
    Values out;
    for (std::size_t c = column + 1; c < t.width(); ++c) {
        const core::Column& col = t.columns[c];
        ValueText v;
        if (col.kind(row) == CellKind::number) {
            v.amount = col.number(row);
        } else if (col.kind(row) == CellKind::text) {
            if (col.text(row).find_first_not_of(" \t\r\n") == std::string_view::npos) continue;
            v = parse_value_text(col.text(row));
            if (!v.amount && !v.percent) break;
        } else {
            continue;
        }
        if (v.amount && percent_column(t.names[c]) && !v.percent) std::swap(v.amount, v.percent);
        if (v.amount && !out.amount) out.amount = v.amount, out.amount_column = c;
        if (v.percent && !out.percent) out.percent = v.percent, out.percent_column = c;
    }
    return out;
}

struct Found {
    std::size_t rank;
    double value;
    std::string source;
};


// The grid with its column names as its first row of texts.
core::ExportTable with_names_as_row(const core::ExportTable& t) {
    core::ExportTable out;
    out.names = t.names;
    for (std::size_t c = 0; c < t.width(); ++c) {
        core::Column col;
        col.push_text(t.names[c]);
        ingest::append_column(col, t.columns[c]);
        out.columns.push_back(std::move(col));
    }
    return out;
}

}  // namespace

LabelReport read_label_report(const std::vector<ingest::NamedTable>& grids, bool search_names) {
    std::map<std::string, Found> best;
    for (const ingest::NamedTable& grid : grids) {
        const core::ExportTable named = search_names ? with_names_as_row(grid.table) : core::ExportTable{};
        const core::ExportTable& t = search_names ? named : grid.table;
        for (std::size_t r = 0; r < t.rows(); ++r) {
            for (std::size_t c = 0; c + 1 < t.width(); ++c) {
                const core::Column& col = t.columns[c];
                if (col.kind(r) != CellKind::text) continue;  // numbers never name a metric
                const std::string_view label = col.text(r);
                const auto match = match_label(label);
                if (!match || match->key.empty()) continue;
                if (auto it = best.find(match->key); it != best.end() && it->second.rank <= match->rank)
                    continue;
                const Values v = values_right_of(t, r, c);
                std::optional<double> value;
                std::size_t from = v.amount_column;
                if (match->key == "drawdown") {
                    if (v.percent) value = std::fabs(*v.percent), from = v.percent_column;
                    else if (core::drawdown_unit(label) != core::DrawdownUnit::money)
                        value = _normalise_dd(v.amount, label);
                } else if (match->key == "win_rate") {
                    value = v.percent ? v.percent : v.amount;
                    if (v.percent) from = v.percent_column;
                } else {
                    value = v.amount;
                }
                if (!value) continue;
                std::string source = "label \"" + std::string(label) + "\"";
                if (!grid.name.empty()) source += " on sheet \"" + grid.name + "\"";
                if (shown_name(t.names[from])) source += ", column \"" + t.names[from] + "\"";
                best[match->key] = {match->rank, *value, std::move(source)};
            }
        }
    }
    LabelReport out;
    for (auto& [key, found] : best) {
        out.metrics[key] = found.value;
        out.sources[key] = std::move(found.source);
    }
    return out;
}

}  // namespace hv::oos
