#pragma once
// Permutation importance with R^2 scoring: for every column, the drop in score when the column
// is shuffled, over n_repeats shuffles. Repeat r shuffles with Rng(random_state, r) for every
// column, so all columns are judged on the same permutations and the result never depends on
// the thread count.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ml/forest.hpp"
#include "ml/matrix.hpp"

namespace hv::ml {

struct PermutationOptions {
  int n_repeats = 5;
  std::uint64_t random_state = 42;
  unsigned threads = 0;  // 0 = all processors
};

struct PermutationResult {
  double baseline = 0.0;                 // score on the unshuffled data
  std::vector<double> importances_mean;  // per column
  std::vector<double> importances_std;   // per column, population std over repeats
  Matrix importances;                    // cols x n_repeats: baseline minus shuffled score
};

// Coefficient of determination; with a constant truth: 1 for a perfect prediction, else 0.
double r2_score(std::span<const double> truth, std::span<const double> predicted);

// Any model: `predict_fn` returns one prediction per row of the matrix it is given. It is
// called from several threads at once and must be safe for that.
using PredictFn = std::function<std::vector<double>(const Matrix&)>;
PermutationResult permutation_importance(const PredictFn& predict_fn, const Matrix& x,
                                         std::span<const double> y,
                                         const PermutationOptions& options);
// The forest: every shuffled column predicted in one pass over the trees, rows spread over
// threads; the same result as the forest's predict() given as `predict_fn`.
PermutationResult permutation_importance(const Forest& forest, const Matrix& x,
                                         std::span<const double> y,
                                         const PermutationOptions& options);

}  // namespace hv::ml
