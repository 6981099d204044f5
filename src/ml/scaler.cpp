#include "ml/scaler.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace hv::ml {

namespace {

// The power of two at or just below the largest magnitude in column `c` (1 for an all-zero
// column). Sums and squares are taken of the values divided by it, so finite values near the
// ends of the double range cannot overflow them; dividing by a power of two is exact, so the
// statistics of ordinary values come out bit for bit as without it.
double column_unit(const Matrix& x, std::size_t c) {
  double max_abs = 0.0;
  for (std::size_t r = 0; r < x.rows; ++r) max_abs = std::fmax(max_abs, std::fabs(x(r, c)));
  if (max_abs == 0.0 || !std::isfinite(max_abs)) return 1.0;
  int exponent = 0;
  std::frexp(max_abs, &exponent);  // max_abs = f * 2^exponent with f in [0.5, 1)
  return std::ldexp(1.0, exponent - 1);
}

}  // namespace

ScalerFit fit_scaler(const Matrix& x) {
  if (x.rows == 0) throw std::invalid_argument("fit_scaler: no rows");
  const double n = static_cast<double>(x.rows);
  ScalerFit fit{std::vector<double>(x.cols, 0.0), std::vector<double>(x.cols, 1.0)};
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (std::size_t c = 0; c < x.cols; ++c) {
    const double unit = column_unit(x, c);
    double mean = 0.0;
    for (std::size_t r = 0; r < x.rows; ++r) mean += x(r, c) / unit;
    mean /= n;
    double var = 0.0;
    for (std::size_t r = 0; r < x.rows; ++r) {
      const double d = x(r, c) / unit - mean;
      var += d * d;
    }
    var /= n;
    // A variance no larger than the rounding error of computing it means a constant column.
    const double bound = n * eps * var + (n * mean * eps) * (n * mean * eps);
    fit.mean[c] = mean * unit;
    fit.scale[c] = var <= bound ? 1.0 : std::sqrt(var) * unit;
  }
  return fit;
}

Matrix transform(const ScalerFit& fit, const Matrix& x) {
  if (fit.mean.size() != x.cols) throw std::invalid_argument("transform: column count differs");
  Matrix out = Matrix::zeros(x.rows, x.cols);
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) {
      const double d = x(r, c) - fit.mean[c];
      // Values of opposite sign near the ends of the range: halving both is exact there.
      out(r, c) = std::isfinite(d) || !std::isfinite(x(r, c))
                      ? d / fit.scale[c]
                      : (x(r, c) * 0.5 - fit.mean[c] * 0.5) / fit.scale[c] * 2.0;
    }
  return out;
}

Matrix standard_scale(const Matrix& x) { return transform(fit_scaler(x), x); }

}  // namespace hv::ml
