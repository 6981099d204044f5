#pragma once
// Principal component analysis on the centred data (no whitening), by an exact eigen
// decomposition of the covariance matrix. Each component's sign is fixed so that its
// largest-magnitude loading is positive.
#include <optional>
#include <vector>

#include "ml/matrix.hpp"

namespace hv::ml {

struct PcaResult {
  Matrix components;                    // n_components x cols, unit rows
  std::vector<double> explained_variance;  // per component (divisor rows - 1)
  std::vector<double> mean;             // per column
  Matrix projected;                     // rows x n_components
};

// Absent when n_components exceeds min(rows, cols), or the data holds a non-finite value.
std::optional<PcaResult> pca(const Matrix& x, int n_components = 2);

}  // namespace hv::ml
