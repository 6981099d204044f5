#include "ml/permutation.hpp"

#include <cmath>
#include <stdexcept>

#include "ml/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::ml {

double r2_score(std::span<const double> truth, std::span<const double> predicted) {
  if (truth.size() != predicted.size() || truth.empty())
    throw std::invalid_argument("r2_score: lengths differ or are zero");
  double mean = 0.0;
  for (double t : truth) mean += t;
  mean /= static_cast<double>(truth.size());
  double ss_res = 0.0, ss_tot = 0.0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    ss_res += (truth[i] - predicted[i]) * (truth[i] - predicted[i]);
    ss_tot += (truth[i] - mean) * (truth[i] - mean);
  }
  if (ss_tot == 0.0) return ss_res == 0.0 ? 1.0 : 0.0;
  return 1.0 - ss_res / ss_tot;
}

PermutationResult permutation_importance(const PredictFn& predict_fn, const Matrix& x,
                                         std::span<const double> y,
                                         const PermutationOptions& options) {
  if (y.size() != x.rows || x.rows == 0) throw std::invalid_argument("permutation_importance: bad data");
  if (options.n_repeats < 1) throw std::invalid_argument("permutation_importance: n_repeats must be at least 1");
  const auto repeats = static_cast<std::size_t>(options.n_repeats);

  // The shuffles depend on the repeat only, so draw them once and share them across columns.
  std::vector<std::vector<std::size_t>> perms;
  perms.reserve(repeats);
  for (std::size_t r = 0; r < repeats; ++r) perms.push_back(Rng(options.random_state, r).permutation(x.rows));

  PermutationResult out;
  out.baseline = r2_score(y, predict_fn(x));
  out.importances = Matrix::zeros(x.cols, repeats);
  parallel_for(x.cols, options.threads, [&](std::size_t col) {
    Matrix shuffled = x;
    for (std::size_t r = 0; r < repeats; ++r) {
      for (std::size_t i = 0; i < x.rows; ++i) shuffled(i, col) = x(perms[r][i], col);
      out.importances(col, r) = out.baseline - r2_score(y, predict_fn(shuffled));
    }
  });
  out.importances_mean.resize(x.cols);
  out.importances_std.resize(x.cols);
  for (std::size_t col = 0; col < x.cols; ++col) {
    const auto row = out.importances.row(col);
    double m = 0.0;
    for (double v : row) m += v;
    m /= static_cast<double>(repeats);
    double ss = 0.0;
    for (double v : row) ss += (v - m) * (v - m);
    out.importances_mean[col] = m;
    out.importances_std[col] = std::sqrt(ss / static_cast<double>(repeats));
  }
  return out;
}

PermutationResult permutation_importance(const Forest& forest, const Matrix& x,
                                         std::span<const double> y,
                                         const PermutationOptions& options) {
  return permutation_importance([&forest](const Matrix& m) { return predict(forest, m, 1); }, x, y,
                                options);
}

}  // namespace hv::ml
