// The proposed plan: metric columns, parameter candidates and ignored columns.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/column_plan.hpp"
#include "core/numeric.hpp"
#include "core/parallel.hpp"

namespace hv::core {

namespace {

// Below this many rows a column is looked at faster than a thread starts.
constexpr std::size_t PARALLEL_ROWS = 1 << 16;

// At least 90 % of the cells (missing ones counted) are numbers and there are at least two
// distinct numbers. A column of numbers and missing cells (the usual one) is counted on its
// cells as they are; only one holding a text cell is converted first.
bool is_parameter_candidate(const Column& column) {
    const std::size_t n = column.size();
    if (n == 0) return false;
    const bool any_text =
        std::find(column.kinds.begin(), column.kinds.end(), CellKind::text) != column.kinds.end();
    std::size_t numbers = 0;
    bool varied = false;
    if (any_text) {
        const NumericColumn converted = _to_numeric(column);
        double first = NAN;
        for (std::size_t row = 0; row < n; ++row) {
            const double v = converted[row];
            if (std::isnan(v)) continue;
            if (numbers == 0)
                first = v;
            else if (v != first)
                varied = true;
            ++numbers;
        }
    } else if (!column.numbers.empty()) {
        const CellKind* const kinds = column.kinds.data();
        const double* const values = column.numbers.data();
        // The number cells are counted without a branch (a NaN, v != v, is none); whether one
        // differs from the first is usually settled within the first rows.
        for (std::size_t row = 0; row < n; ++row)
            numbers += static_cast<std::size_t>(kinds[row] == CellKind::number) &
                       static_cast<std::size_t>(values[row] == values[row]);
        bool seen = false;
        double first = NAN;
        for (std::size_t row = 0; row < n && !varied; ++row) {
            if (kinds[row] != CellKind::number || std::isnan(values[row])) continue;
            if (!seen) first = values[row];
            else varied = values[row] != first;
            seen = true;
        }
    }
    bool mostly_numbers = numbers * 10 >= n * 9;
    return mostly_numbers && varied;
}

}  // namespace

const std::string* AutoPlan::metric(std::string_view key) const {
    for (const auto& [k, column] : metrics)
        if (k == key) return &column;
    return nullptr;
}

AutoPlan _auto_plan(const ExportTable& table) {
    AutoPlan plan;
    std::vector<bool> is_metric(table.width(), false);
    for (std::size_t c = 0; c < table.width(); ++c) {
        auto key = _match_metric(table.names[c]);
        if (!key || plan.metric(*key)) continue;
        plan.metrics.emplace_back(std::string(*key), table.names[c]);
        is_metric[c] = true;
    }
    // A column sharing its name with a metric column is that column as far as callers can
    // tell (they address columns by name), so it is skipped as well.
    std::unordered_set<std::string> metric_names;
    for (const auto& m : plan.metrics) metric_names.insert(m.second);

    // A win rate, a score, a return or any other outcome of the pass is a result like the
    // metrics: proposing it as an optimised input would rank an outcome as the strongest
    // "input" of the landscape. The columns' cells are looked at side by side.
    std::vector<char> candidate(table.width(), 0);
    auto named_input = [&](std::size_t c) {
        const std::string& name = table.names[c];
        return !is_metric[c] && !metric_names.count(name) && !_is_ignore_column(name) &&
               !_is_winrate_name(name) && !_is_outcome_name(name);
    };
    std::vector<std::size_t> looked_at;
    for (std::size_t c = 0; c < table.width(); ++c)
        if (named_input(c)) looked_at.push_back(c);
    parallel_for(looked_at.size(), table.rows() >= PARALLEL_ROWS ? 0 : 1, [&](std::size_t i) {
        candidate[looked_at[i]] = is_parameter_candidate(table.columns[looked_at[i]]);
    });
    for (std::size_t c = 0; c < table.width(); ++c) {
        const std::string& name = table.names[c];
        if (is_metric[c] || metric_names.count(name)) continue;
        if (candidate[c]) plan.params.push_back(name);
        else plan.ignored.push_back(name);
    }
    return plan;
}

}  // namespace hv::core
