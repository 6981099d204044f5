/*
 * Refuses tables of unreasonable size and reshapes columns held as parallel arrays. A column has
 * one kind per row, while its number and text arrays may stay empty when it holds nothing of that
 * sort. Typing, appending and dropping a row must therefore keep whichever arrays are in use
 * aligned with the kinds.
 */
#include <cmath>

#include "core/format.hpp"
#include "core/number_text.hpp"
#include "ingest/reader_parts.hpp"

namespace hv::ingest {

using namespace hv::core;

void check_width(std::size_t width) {
    if (width <= MAX_COLUMNS) return;
    throw ReadFailure("The table has too many columns (more than " + thousands(MAX_COLUMNS) +
                      "), far more than an optimisation export holds. Check that this is the "
                      "results table and, for text, that its fields are separated by commas, "
                      "semicolons or tabs.");
}

void check_cell_budget(std::size_t width, std::size_t rows, std::size_t present) {
    constexpr double kAllowance = 1 << 20;
    constexpr double kColumnCost = 16;  // a column's own bookkeeping, counted in cells
    // Computed in double, so a huge width times a huge row count cannot wrap around. For example,
    // 1000 columns by 2000 rows count as 1000 * 2016 = 2,016,000 cells, which pass only with at
    // least 483,712 present.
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

// All or nothing: one boolean or one text that is no number returns before anything is written,
// leaving the column as it was.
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
    // NaN stands for missing here, so a cell whose number is itself NaN ends up missing too.
    for (std::size_t row = 0; row < n; ++row)
        typed.kinds[row] = std::isnan(numbers[row]) ? CellKind::missing : CellKind::number;
    typed.numbers = std::move(numbers);
    column = std::move(typed);
}

void append_column(Column& dst, const Column& src) {
    const std::size_t base = dst.size(), n = src.size();
    dst.kinds.insert(dst.kinds.end(), src.kinds.begin(), src.kinds.end());
    if (!dst.numbers.empty() || !src.numbers.empty()) {
        // Rows without a number get NaN, which keeps the indexes of the appended numbers in step
        // with their kinds.
        dst.numbers.resize(base, NAN);
        if (src.numbers.empty()) dst.numbers.resize(base + n, NAN);
        else dst.numbers.insert(dst.numbers.end(), src.numbers.begin(), src.numbers.end());
    }
    if (!dst.text_start.empty() || !src.text_start.empty()) {
        dst.text_start.resize(base, 0);
        dst.text_size.resize(base, 0);
        if (src.text_start.empty()) {
            dst.text_start.resize(base + n, 0);
            dst.text_size.resize(base + n, 0);
        } else {
            // Text starts count from the column's own pool: with 10 bytes already in dst, a source
            // start of 3 becomes 13. The shift must be read before the pool grows.
            const auto shift = static_cast<std::uint32_t>(dst.text_pool.size());
            for (std::uint32_t s : src.text_start) dst.text_start.push_back(s + shift);
            dst.text_size.insert(dst.text_size.end(), src.text_size.begin(), src.text_size.end());
            dst.text_pool.append(src.text_pool);
        }
    }
}

// Needs at least one row. The dropped text stays in the pool, so the remaining starts are still
// right.
void drop_first_row(Column& c) {
    c.kinds.erase(c.kinds.begin());
    if (!c.numbers.empty()) c.numbers.erase(c.numbers.begin());
    if (!c.text_start.empty()) {
        c.text_start.erase(c.text_start.begin());
        c.text_size.erase(c.text_size.begin());
    }
}

}  // namespace hv::ingest
