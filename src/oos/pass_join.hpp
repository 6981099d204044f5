// Finding the passes of one optimisation again in another run of the same grid (a later period,
// say) by their input values.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace hv::oos {

struct PassJoin {
    std::vector<std::size_t> is_rows;   // joined pairs: in-sample row ...
    std::vector<std::size_t> oos_rows;  // ... and its out-of-sample row, same position
    long long is_unmatched = 0;         // in-sample passes left out
    long long oos_unmatched = 0;        // out-of-sample passes left out
};

// Joins the passes of two tables whose input columns are given in the same order (column j of
// `is_inputs` and of `oos_inputs` hold the same input; NaN marks a missing value). Inputs whose
// in-sample values are all whole numbers match exactly after rounding; others within 2 % of the
// in-sample value, the nearest candidate winning. Each pass joins at most once, so a repeated
// input combination joins as many times as it appears on both sides; a pass with a missing
// input never joins. In-sample passes are taken in row order.
PassJoin join_passes(const std::vector<std::span<const double>>& is_inputs,
                     const std::vector<std::span<const double>>& oos_inputs);

}  // namespace hv::oos
