// Columnar per-pass data as the landscape functions read it: named columns of doubles that
// share one row order (the passes, positions 0 to n-1). The columns are views, so a caller
// that holds its tables in its own records passes them without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::landscape {

struct Columns {
    std::vector<std::string> names;                // column names (metric keys or input names)
    std::vector<std::span<const double>> columns;  // same order; NaN marks a missing value

    std::size_t rows() const { return columns.empty() ? 0 : columns.front().size(); }
    std::size_t width() const { return columns.size(); }
    // Index of the column named `name`, or -1.
    std::ptrdiff_t find(std::string_view name) const;
};

// The metrics table: one column per mapped metric key, no missing or infinite values.
using MetricColumns = Columns;
// The inputs table: one column per analysed input, in the order the inputs were chosen.
using InputColumns = Columns;

// Views of owned columns: columns_of(names, cols).columns[j] looks at cols[j].
Columns columns_of(const std::vector<std::string>& names,
                   const std::vector<std::vector<double>>& cols);

// The identity of a pass's outcome, compared only for equality.
using Signature = std::uint64_t;

// Throws std::invalid_argument when names and columns differ in number or a column's length
// differs from `rows` (pass the table's own rows() to check the columns against each other).
void check_shape(const Columns& table, std::size_t rows, const char* what);

}  // namespace hv::landscape
