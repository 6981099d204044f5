// The input space: every pass as a point with one coordinate per effective input (analysed and
// not dead), each scaled to [0, 1] over its tested range, so every input weighs the same.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "landscape/columns.hpp"
#include "landscape/tested_ranges.hpp"

namespace hv::landscape {

// A dense row-major matrix of points with named columns.
struct InputSpace {
    std::vector<std::string> names;  // effective inputs, in input order
    std::size_t rows = 0;
    std::vector<double> values;      // rows * cols(), row-major

    std::size_t cols() const { return names.size(); }
    bool empty() const { return names.empty(); }
    double at(std::size_t r, std::size_t c) const { return values[r * names.size() + c]; }
    std::span<const double> row(std::size_t r) const {
        return std::span<const double>(values).subspan(r * names.size(), names.size());
    }
};

// All passes of `inputs` in row order, one column per input not named in `dead`, valued
// (x - min) / (max - min) from `ranges` (aligned with the input columns), with a divisor of 1
// when max does not exceed min. No effective input gives an empty space (no names, no values).
// Missing values stay NaN.
InputSpace _input_space(const InputColumns& inputs, const std::vector<TestedRange>& ranges,
                        const std::vector<std::string>& dead);

// The rows of `space` at `positions`, in that order.
InputSpace select_rows(const InputSpace& space, std::span<const std::size_t> positions);

}  // namespace hv::landscape
