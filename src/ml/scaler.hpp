#pragma once
// Standard scaling: subtract each column's mean and divide by its population standard deviation.
// A column whose variance is zero (up to the rounding error of computing it) gets scale 1, so
// it is only centred.
#include <vector>

#include "ml/matrix.hpp"

namespace hv::ml {

struct ScalerFit {
  std::vector<double> mean;   // per column
  std::vector<double> scale;  // per column: population std, or 1 for a constant column
};

ScalerFit fit_scaler(const Matrix& x);
Matrix transform(const ScalerFit& fit, const Matrix& x);
// fit_scaler followed by transform; the second form scales the matrix it is given in place.
Matrix standard_scale(const Matrix& x);
Matrix standard_scale(Matrix&& x);

}  // namespace hv::ml
