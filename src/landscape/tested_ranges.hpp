// What was tested: per input, the lowest and highest value and how many values were tried.
#pragma once

#include <vector>

#include "landscape/columns.hpp"

namespace hv::landscape {

struct TestedRange {
    double min = 0.0;
    double max = 0.0;
    long long n_values = 0;  // distinct non-missing values
};

// One range per input column, in column order, over the non-missing values; a column without
// any value gives (0.0, 0.0, 0).
std::vector<TestedRange> tested_ranges(const InputColumns& inputs);

}  // namespace hv::landscape
