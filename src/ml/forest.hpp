#pragma once
// Random-forest regression: squared-error CART trees without a depth limit, each grown on a
// bootstrap sample of the rows and considering a random subset of the columns at every split.
// Tree t draws from Rng(random_state, t), so the forest never depends on the thread count.
// The prediction is the mean of the trees' predictions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ml/matrix.hpp"

namespace hv::ml {

struct ForestOptions {
  int n_estimators = 100;
  int min_samples_leaf = 1;    // distinct rows of the bootstrap sample in every leaf
  double max_features = 1.0;   // fraction of columns per split: max(1, floor(fraction * cols))
  std::size_t max_samples = 0; // bootstrap draws per tree; 0 = all rows, capped at rows
  bool bootstrap = true;       // false: every tree sees every row once
  std::uint64_t random_state = 42;
  unsigned threads = 0;        // 0 = all processors; trees are built in parallel
};

struct TreeNode {
  int feature = -1;        // -1 for a leaf
  double threshold = 0.0;  // rows with x[feature] <= threshold (or NaN) go left
  int left = -1;           // children are stored side by side: right == left + 1
  int right = -1;
  double value = 0.0;      // mean target of the node's training rows
};

struct Tree {
  std::vector<TreeNode> nodes;  // nodes[0] is the root
};

struct Forest {
  std::vector<Tree> trees;
  std::size_t n_features = 0;
};

// Throws std::invalid_argument on empty data, a target of the wrong length or bad options.
Forest fit_forest(const Matrix& x, std::span<const double> y, const ForestOptions& options);
// fit_forest of x and each target, in their order: the same forests, but each tree's bootstrap
// sample and its sorted rows are made once for all the targets.
std::vector<Forest> fit_forests(const Matrix& x, std::span<const std::span<const double>> ys,
                                const ForestOptions& options);
double predict_tree(const Tree& tree, std::span<const double> row);
// Mean of the trees' predictions for every row; rows are spread over threads.
std::vector<double> predict(const Forest& forest, const Matrix& x, unsigned threads = 1);

// The predictions of x, and of x with one column shuffled: shuffled[c * perms.size() + r] is
// what predict() returns for x with column c of row i taken from row perms[r][i]. Bit for bit
// equal to those predict() calls, but a shuffled row is walked only from the node where its path
// leaves the unshuffled row's path (none: it rests on the same leaf). Rows are spread over
// threads.
struct PermutedPredictions {
  std::vector<double> base;
  std::vector<std::vector<double>> shuffled;
};
PermutedPredictions predict_permuted(const Forest& forest, const Matrix& x,
                                     std::span<const std::vector<std::size_t>> perms,
                                     unsigned threads = 1);

// Whether predict_permuted walks the trees with the processor's 512-bit vector instructions
// (detected at run time; a forest too large for its compact codes takes the portable walk).
// Both walks give the same predictions bit for bit; `force_portable` chooses the portable one,
// for tests and benchmarks that compare the two.
bool forest_walk_uses_wide_vectors();
void forest_walk_force_portable(bool on);

// Whether the fit partitions its sorted lists with the processor's 512-bit vector instructions
// (detected at run time). Both ways grow the same trees bit for bit; `force_portable` chooses
// the portable loop, for tests and benchmarks that compare the two.
bool forest_uses_wide_vectors();
void forest_force_portable(bool on);

}  // namespace hv::ml
