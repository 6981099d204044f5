/*
 * Scores a model by R^2 on the intact data, then with one column at a time permuted, and keeps the
 * drops with a row per column and an entry per repeat. Both entry points check the input, draw the
 * shared permutations and end in summarise. They differ in where predictions come from: one calls
 * the model for each column and repeat, the other takes them from a single forest call.
 */
#include "ml/permutation.hpp"

#include <cmath>
#include <stdexcept>

#include "core/parallel.hpp"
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
  // Worse than predicting the mean goes below zero: truth 1, 2, 3 against 3, 2, 1 gives 1 - 8 / 2
  // = -3.
  return 1.0 - ss_res / ss_tot;
}

namespace {

void check(const Matrix& x, std::span<const double> y, const PermutationOptions& options) {
  if (y.size() != x.rows || x.rows == 0) throw std::invalid_argument("permutation_importance: bad data");
  // Must run before shuffles, where a negative count cast to size_t would become a huge reserve;
  // it also keeps summarise from dividing by zero.
  if (options.n_repeats < 1) throw std::invalid_argument("permutation_importance: n_repeats must be at least 1");
}

// The shuffles depend on the repeat only, so they are drawn once and shared across columns.
std::vector<std::vector<std::size_t>> shuffles(std::size_t rows, const PermutationOptions& options) {
  std::vector<std::vector<std::size_t>> perms;
  perms.reserve(static_cast<std::size_t>(options.n_repeats));
  for (int r = 0; r < options.n_repeats; ++r)
    perms.push_back(Rng(options.random_state, static_cast<std::uint64_t>(r)).permutation(rows));
  return perms;
}

// Mean and population std of each column's drops.
void summarise(PermutationResult& out) {
  const std::size_t cols = out.importances.rows, repeats = out.importances.cols;
  out.importances_mean.resize(cols);
  out.importances_std.resize(cols);
  for (std::size_t col = 0; col < cols; ++col) {
    const auto row = out.importances.row(col);
    double m = 0.0;
    for (double v : row) m += v;
    m /= static_cast<double>(repeats);
    double ss = 0.0;
    for (double v : row) ss += (v - m) * (v - m);
    out.importances_mean[col] = m;
    // Drops of 0.1 and 0.3 give mean 0.2 and std 0.1; a single repeat gives std 0.
    out.importances_std[col] = std::sqrt(ss / static_cast<double>(repeats));
  }
}

}  // namespace

PermutationResult permutation_importance(const PredictFn& predict_fn, const Matrix& x,
                                         std::span<const double> y,
                                         const PermutationOptions& options) {
  check(x, y, options);
  const auto repeats = static_cast<std::size_t>(options.n_repeats);
  const std::vector<std::vector<std::size_t>> perms = shuffles(x.rows, options);

  PermutationResult out;
  out.baseline = r2_score(y, predict_fn(x));
  out.importances = Matrix::zeros(x.cols, repeats);
  core::parallel_for(x.cols, options.threads, [&](std::size_t col) {
    // Each column's task changes its own copy, so memory grows with the number of tasks running at
    // once.
    Matrix shuffled = x;
    for (std::size_t r = 0; r < repeats; ++r) {
      // Values are read from x, not from the previous shuffle, so repeats do not compound.
      for (std::size_t i = 0; i < x.rows; ++i) shuffled(i, col) = x(perms[r][i], col);
      // Tasks write to separate rows, so no lock is needed. The drop is negative when shuffling
      // improves the score.
      out.importances(col, r) = out.baseline - r2_score(y, predict_fn(shuffled));
    }
  });
  summarise(out);
  return out;
}

PermutationResult permutation_importance(const Forest& forest, const Matrix& x,
                                         std::span<const double> y,
                                         const PermutationOptions& options) {
  check(x, y, options);
  const auto repeats = static_cast<std::size_t>(options.n_repeats);
  const std::vector<std::vector<std::size_t>> perms = shuffles(x.rows, options);
  const PermutedPredictions p = predict_permuted(forest, x, perms, options.threads);

  PermutationResult out;
  out.baseline = r2_score(y, p.base);
  out.importances = Matrix::zeros(x.cols, repeats);
  // The predictions lie column by column: with 5 repeats, column 2 at repeat 3 is entry 13.
  for (std::size_t col = 0; col < x.cols; ++col)
    for (std::size_t r = 0; r < repeats; ++r)
      out.importances(col, r) = out.baseline - r2_score(y, p.shuffled[col * repeats + r]);
  summarise(out);
  return out;
}

}  // namespace hv::ml
