/*
 * Guards the size of a table and settles the type of its columns. Cells are first stored as text
 * or missing, and a column turns numeric only as a whole.
 */
#include <cmath>

#include "core/number_text.hpp"
#include "core/reader_parts.hpp"

namespace hv::core {

// Counts in double, so a huge width times rows cannot wrap around. For 1000 columns and 2000 rows
// the cost is 1000 * 2016 = 2016000 cells; less the allowance of 1048576, at least 483712 cells
// must be present.
void check_cell_budget(std::size_t width, std::size_t rows, std::size_t present) {
    constexpr double kAllowance = 1 << 20;
    constexpr double kColumnCost = 16;  // a column's own bookkeeping, counted in cells
    const double cells = static_cast<double>(width) * (static_cast<double>(rows) + kColumnCost);
    if (cells > 2.0 * static_cast<double>(present) + kAllowance)
        throw ReadFailure(
            "The table would be far larger than the file: its rows are very uneven or a cell "
            "lies far outside the others.");
}

void push_text_or_missing(Column& column, std::string_view cell) {
    if (cell.empty()) column.push_missing();
    else column.push_text(cell);
}

// Values are gathered apart from the column, so a boolean or a text that is no number leaves it
// exactly as it was.
void infer_column_type(Column& column) {
    const std::size_t n = column.size();
    std::vector<double> numbers(n, NAN);
    for (std::size_t row = 0; row < n; ++row) {
        switch (column.kind(row)) {
            case CellKind::missing:
                break;
            case CellKind::number:
                numbers[row] = column.numbers[row];
                break;
            case CellKind::boolean:
                return;
            case CellKind::text: {
                auto v = parse_decimal_trimmed(column.text(row));
                if (!v) return;
                numbers[row] = *v;
                break;
            }
        }
    }
    Column typed;
    typed.kinds.resize(n);
    // Missing cells were left as NaN, and a text that parses to NaN becomes missing too. A column
    // with no values at all ends up numeric with every cell missing.
    for (std::size_t row = 0; row < n; ++row)
        typed.kinds[row] = std::isnan(numbers[row]) ? CellKind::missing : CellKind::number;
    typed.numbers = std::move(numbers);
    column = std::move(typed);
}

}  // namespace hv::core
