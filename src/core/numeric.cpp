#include "core/numeric.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/number_text.hpp"

namespace hv::core {
namespace {

// Drops the characters traders' exports put around numbers: ordinary spaces, percent signs,
// thousands commas, dollar signs and no-break spaces (UTF-8 C2 A0). Returns a view of `s`
// itself when there is nothing to drop, so the common case copies nothing.
std::string_view strip_decorations(std::string_view s, std::string& scratch) {
    auto droppable = [](std::string_view t, std::size_t i) -> std::size_t {
        char c = t[i];
        if (c == ' ' || c == '%' || c == ',' || c == '$') return 1;
        if (c == '\xC2' && i + 1 < t.size() && t[i + 1] == '\xA0') return 2;
        return 0;
    };
    std::size_t i = 0;
    while (i < s.size() && droppable(s, i) == 0) ++i;
    if (i == s.size()) return s;
    scratch.assign(s.substr(0, i));
    while (i < s.size()) {
        std::size_t n = droppable(s, i);
        if (n == 0) {
            scratch.push_back(s[i]);
            n = 1;
        }
        i += n;
    }
    return scratch;
}

}  // namespace

namespace {

// The number a text cell holds, NaN when it holds none.
double text_number(std::string_view text, std::string& scratch) {
    // A text "nan" is as missing as an empty cell; parse_decimal gives NaN for it.
    if (auto v = parse_decimal_trimmed(strip_decorations(text, scratch))) return *v;
    return NAN;
}

}  // namespace

NumericColumn _to_numeric(const Column& column) {
    const std::size_t n = column.size();
    NumericColumn out(n, NAN);
    std::string scratch;
    for (std::size_t row = 0; row < n; ++row) {
        switch (column.kind(row)) {
            case CellKind::number: out[row] = column.numbers[row]; break;
            case CellKind::text: out[row] = text_number(column.text(row), scratch); break;
            case CellKind::missing:
            case CellKind::boolean: break;
        }
    }
    return out;
}

NumericColumn _to_numeric(Column&& column) {
    const std::size_t n = column.size();
    if (column.numbers.size() != n) {  // no number or boolean cell: nothing to take over
        NumericColumn out = _to_numeric(std::as_const(column));
        column = {};
        return out;
    }
    NumericColumn out = std::move(column.numbers);
    std::string scratch;
    // Runs of number cells (nearly every cell) are passed over eight kinds at a time.
    constexpr std::uint64_t kNumbers = 0x0101010101010101ULL * static_cast<std::uint8_t>(CellKind::number);
    const CellKind* kinds = column.kinds.data();
    for (std::size_t row = 0; row < n;) {
        std::uint64_t eight;
        if (row + 8 <= n && (std::memcpy(&eight, kinds + row, 8), eight == kNumbers)) {
            row += 8;
            continue;
        }
        const CellKind kind = kinds[row];
        if (kind != CellKind::number)
            out[row] = kind == CellKind::text ? text_number(column.text(row), scratch) : NAN;
        ++row;
    }
    column = {};
    return out;
}

namespace {

// Whether a value fits an integer series: missing, or finite and within 1e-8 + 1e-5 of |r| of
// its rounding r; `any` notes a value that is not missing.
bool fits_integer(double v, bool& any) {
    if (std::isnan(v)) return true;
    any = true;
    if (!std::isfinite(v)) return false;
    // A whole number is its own rounding (every double from 2^52 on is whole).
    if (std::fabs(v) >= 0x1p52 || static_cast<double>(static_cast<std::int64_t>(v)) == v) return true;
    const double r = std::nearbyint(v);  // default rounding mode: halves to even
    return std::fabs(v - r) <= 1e-08 + 1e-05 * std::fabs(r);
}

}  // namespace

bool _is_integer_series(std::span<const double> values) {
    bool any = false;
    const std::size_t n = values.size();
    std::size_t i = 0;
    // Eight whole numbers at a time (nearly every block of an input column): a magnitude below
    // 2^52 is whole exactly when adding 2^52 and taking it away again leaves it as it was. A
    // block holding anything else (a fraction, NaN, an infinity, a larger magnitude) is looked
    // at value by value.
    for (; i + 8 <= n; i += 8) {
        bool whole = true;
        for (std::size_t l = 0; l < 8; ++l) {
            const double a = std::fabs(values[i + l]);
            whole &= (a < 0x1p52) & ((a + 0x1p52) - 0x1p52 == a);
        }
        if (whole) {
            any = true;
            continue;
        }
        for (std::size_t l = 0; l < 8; ++l)
            if (!fits_integer(values[i + l], any)) return false;
    }
    for (; i < n; ++i)
        if (!fits_integer(values[i], any)) return false;
    return any;
}

}  // namespace hv::core
