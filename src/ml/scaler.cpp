#include "ml/scaler.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/parallel.hpp"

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

// The scaled value of x in a column of the given mean and scale.
double scaled(double x, double mean, double scale) {
  const double d = x - mean;
  // Values of opposite sign near the ends of the range: halving both is exact there.
  return std::isfinite(d) || !std::isfinite(x) ? d / scale : (x * 0.5 - mean * 0.5) / scale * 2.0;
}

// Below this many rows the columns are measured faster than threads start.
constexpr std::size_t PARALLEL_ROWS = 1 << 16;

}  // namespace

ScalerFit fit_scaler(const Matrix& x) {
  if (x.rows == 0) throw std::invalid_argument("fit_scaler: no rows");
  const double n = static_cast<double>(x.rows);
  ScalerFit fit{std::vector<double>(x.cols, 0.0), std::vector<double>(x.cols, 1.0)};
  constexpr double eps = std::numeric_limits<double>::epsilon();
  // Each column's statistics are its own: the columns side by side.
  core::parallel_for(x.cols, x.rows >= PARALLEL_ROWS ? 0 : 1, [&](std::size_t c) {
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
  });
  return fit;
}

Matrix transform(const ScalerFit& fit, const Matrix& x) {
  if (fit.mean.size() != x.cols) throw std::invalid_argument("transform: column count differs");
  Matrix out{x.rows, x.cols, {}};
  out.data.reserve(x.data.size());
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) out.data.push_back(scaled(x(r, c), fit.mean[c], fit.scale[c]));
  return out;
}

Matrix standard_scale(const Matrix& x) { return transform(fit_scaler(x), x); }

Matrix standard_scale(Matrix&& x) {
  const ScalerFit fit = fit_scaler(x);
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) x(r, c) = scaled(x(r, c), fit.mean[c], fit.scale[c]);
  return std::move(x);
}

}  // namespace hv::ml
