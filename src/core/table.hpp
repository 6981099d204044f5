// The export table: named columns of cells, one row per tested pass, in file order.
// Columnar: each column keeps one kind byte per row, a number slot per row for number and
// boolean cells, and the bytes of its text cells back to back in one pool, so a million-row
// export costs a few flat arrays rather than a heap object per cell.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv::core {

enum class CellKind : std::uint8_t { missing, number, text, boolean };

struct Column {
    std::vector<CellKind> kinds;           // one per row
    std::vector<double> numbers;           // per row once any number/boolean cell exists, else empty
    std::string text_pool;                 // all text cells' bytes, back to back
    std::vector<std::uint32_t> text_start; // per row once any text cell exists, else empty
    std::vector<std::uint32_t> text_size;  // per row once any text cell exists, else empty

    std::size_t size() const { return kinds.size(); }
    CellKind kind(std::size_t row) const { return kinds[row]; }
    bool is_missing(std::size_t row) const { return kinds[row] == CellKind::missing; }
    // The value of a number cell, or 1/0 for a boolean cell; NaN for any other cell.
    double number(std::size_t row) const {
        return (kinds[row] == CellKind::number || kinds[row] == CellKind::boolean) ? numbers[row]
                                                                                  : NAN;
    }
    // The bytes of a text cell; empty for any other cell.
    std::string_view text(std::size_t row) const {
        if (kinds[row] != CellKind::text) return {};
        return std::string_view(text_pool).substr(text_start[row], text_size[row]);
    }

    void reserve(std::size_t rows) { kinds.reserve(rows); }
    void push_missing() { push_kind(CellKind::missing); }
    void push_number(double v) {
        push_kind(CellKind::number);
        numbers.back() = v;
    }
    void push_bool(bool v) {
        push_kind(CellKind::boolean);
        numbers.back() = v ? 1.0 : 0.0;
    }
    void push_text(std::string_view s) {
        push_kind(CellKind::text);
        text_start.back() = static_cast<std::uint32_t>(text_pool.size());
        text_size.back() = static_cast<std::uint32_t>(s.size());
        text_pool.append(s);
    }

private:
    void push_kind(CellKind k) {
        kinds.push_back(k);
        bool needs_numbers = k == CellKind::number || k == CellKind::boolean;
        if (!numbers.empty() || needs_numbers) grow(numbers, static_cast<double>(NAN));
        if (!text_start.empty() || k == CellKind::text) {
            grow(text_start, std::uint32_t{0});
            grow(text_size, std::uint32_t{0});
        }
    }
    // Fills a per-row array up to the rows so far: one slot in the usual case.
    template <class T>
    void grow(std::vector<T>& slots, T fill) {
        if (slots.size() + 1 == kinds.size()) slots.push_back(fill);
        else slots.resize(kinds.size(), fill);
    }
};

struct ExportTable {
    std::vector<std::string> names;  // column names in file order
    std::vector<Column> columns;     // same order as names; every column has rows() cells

    std::size_t rows() const { return columns.empty() ? 0 : columns.front().size(); }
    std::size_t width() const { return columns.size(); }
};

// Column positions by name, so that tables of many columns are searched in constant time. The
// index refers to the names it was built from, which must outlive it unchanged. A repeated name
// finds its first column.
class ColumnIndex {
public:
    explicit ColumnIndex(const std::vector<std::string>& names) {
        positions_.reserve(names.size());
        for (std::size_t c = 0; c < names.size(); ++c) positions_.emplace(names[c], c);
    }
    std::optional<std::size_t> find(std::string_view name) const {
        const auto it = positions_.find(name);
        if (it == positions_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::unordered_map<std::string_view, std::size_t> positions_;
};

// A numeric view of one column: the number per row, NaN where the cell is missing or
// does not read as a number.
using NumericColumn = std::vector<double>;

}  // namespace hv::core
