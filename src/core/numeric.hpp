// Numeric coercion of export columns and the whole-number test.
#pragma once

#include <span>

#include "core/table.hpp"

namespace hv::core {

// Number per cell: numbers stay, texts are stripped of spaces, %, commas, $ and no-break
// spaces and parsed as decimals; anything else (missing, booleans, unparseable) is NaN.
NumericColumn _to_numeric(const Column& column);
// The same numbers from a column that is not read again: its own storage of its numbers
// becomes the result, so no second buffer of the column's length is filled. The column is left
// empty.
NumericColumn _to_numeric(Column&& column);

// True when the non-missing (non-NaN) values exist and each is within 1e-8 + 1e-5*|r| of its
// rounding r (halves to even).
bool _is_integer_series(std::span<const double> values);

}  // namespace hv::core
