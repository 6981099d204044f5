#include "ml/scaler.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace hv::ml {

ScalerFit fit_scaler(const Matrix& x) {
  if (x.rows == 0) throw std::invalid_argument("fit_scaler: no rows");
  const double n = static_cast<double>(x.rows);
  ScalerFit fit{std::vector<double>(x.cols, 0.0), std::vector<double>(x.cols, 1.0)};
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) fit.mean[c] += x(r, c);
  for (double& m : fit.mean) m /= n;
  std::vector<double> var(x.cols, 0.0);
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) {
      const double d = x(r, c) - fit.mean[c];
      var[c] += d * d;
    }
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (std::size_t c = 0; c < x.cols; ++c) {
    var[c] /= n;
    // A variance no larger than the rounding error of computing it means a constant column.
    const double bound = n * eps * var[c] + (n * fit.mean[c] * eps) * (n * fit.mean[c] * eps);
    fit.scale[c] = var[c] <= bound ? 1.0 : std::sqrt(var[c]);
  }
  return fit;
}

Matrix transform(const ScalerFit& fit, const Matrix& x) {
  if (fit.mean.size() != x.cols) throw std::invalid_argument("transform: column count differs");
  Matrix out = Matrix::zeros(x.rows, x.cols);
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) out(r, c) = (x(r, c) - fit.mean[c]) / fit.scale[c];
  return out;
}

Matrix standard_scale(const Matrix& x) { return transform(fit_scaler(x), x); }

}  // namespace hv::ml
