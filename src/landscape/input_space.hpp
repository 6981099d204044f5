// The input space: every pass as a point with one coordinate per effective input (analysed and
// not dead), each scaled to [0, 1] over its tested range, so every input weighs the same.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "landscape/columns.hpp"
#include "landscape/tested_ranges.hpp"
#include "ml/matrix.hpp"

namespace hv::landscape {

// The points with their column names.
struct InputSpace {
    std::vector<std::string> names;  // effective inputs, in input order
    ml::Matrix points;               // one row per pass, one column per name

    bool empty() const { return names.empty(); }
};

// All passes of `inputs` in row order, one column per input not named in `dead`, valued
// (x - min) / (max - min) from `ranges` (aligned with the input columns), with a divisor of 1
// when max does not exceed min. No effective input gives an empty space (no names, 0 x 0).
// Missing values stay NaN.
InputSpace _input_space(const InputColumns& inputs, const std::vector<TestedRange>& ranges,
                        const std::vector<std::string>& dead);

}  // namespace hv::landscape
