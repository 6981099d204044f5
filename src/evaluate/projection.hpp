// The 2-D projection of the results landscape drawn by the report's scatter chart.
#pragma once

#include <cstddef>
#include <vector>

#include "core/records.hpp"
#include "ml/matrix.hpp"

namespace hv::evaluate {

// Projects the rows of a matrix of standardised features onto their first two principal
// components. When that cannot be computed (fewer than two columns or rows,
// or a non-finite value) the first two columns stand in, the first one twice when it is alone.
std::vector<core::Point2> project_landscape(const ml::Matrix& standardised);

}  // namespace hv::evaluate
