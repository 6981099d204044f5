#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "ml/forest.hpp"
#include "ml/permutation.hpp"
#include "ml/rng.hpp"

using namespace hv::ml;

namespace {

struct Data {
  Matrix x;
  std::vector<double> y;
};

// y = 5 x0 + 2 sin(3 x1) + noise, with further columns that carry nothing.
Data make_data(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  Rng rng(seed);
  Data d{Matrix::zeros(rows, cols), std::vector<double>(rows)};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) d.x(r, c) = rng.uniform();
    d.y[r] = 5 * d.x(r, 0) + 2 * std::sin(3 * d.x(r, 1)) + 0.05 * rng.normal();
  }
  return d;
}

}  // namespace

TEST(Forest, UnlimitedTreeFitsDistinctTrainingRowsExactly) {
  const Data d = make_data(200, 3, 1);
  const auto forest = fit_forest(d.x, d.y, {.n_estimators = 1, .bootstrap = false});
  const auto p = predict(forest, d.x);
  for (std::size_t i = 0; i < d.y.size(); ++i) EXPECT_DOUBLE_EQ(p[i], d.y[i]);
}

TEST(Forest, EveryLeafHoldsAtLeastMinSamplesLeafRows) {
  const Data d = make_data(301, 2, 2);
  for (int leaf : {3, 7}) {
    const auto forest = fit_forest(d.x, d.y, {.n_estimators = 1, .min_samples_leaf = leaf, .bootstrap = false});
    std::map<const TreeNode*, int> rows_per_leaf;
    for (std::size_t r = 0; r < d.x.rows; ++r) {
      const Tree& t = forest.trees[0];
      const TreeNode* node = &t.nodes[0];
      while (node->feature >= 0)
        node = &t.nodes[static_cast<std::size_t>(d.x(r, static_cast<std::size_t>(node->feature)) <= node->threshold ? node->left : node->right)];
      ++rows_per_leaf[node];
    }
    for (const auto& [node, count] : rows_per_leaf) EXPECT_GE(count, leaf);
    EXPECT_GT(rows_per_leaf.size(), 301u / (4 * static_cast<std::size_t>(leaf)));  // grown deep
  }
}

TEST(Forest, StepTargetIsSplitBetweenTheTwoLevels) {
  Matrix x = Matrix::zeros(10, 1);
  std::vector<double> y(10);
  for (std::size_t i = 0; i < 10; ++i) {
    x(i, 0) = static_cast<double>(i);
    y[i] = i < 6 ? 1.0 : 4.0;
  }
  const auto forest = fit_forest(x, y, {.n_estimators = 1, .bootstrap = false});
  const auto& root = forest.trees[0].nodes[0];
  EXPECT_EQ(root.feature, 0);
  EXPECT_DOUBLE_EQ(root.threshold, 5.5);
  EXPECT_EQ(forest.trees[0].nodes.size(), 3u);  // both children are pure leaves
  const Matrix probe{2, 1, {5.4, 5.6}};
  EXPECT_EQ(predict(forest, probe), (std::vector<double>{1.0, 4.0}));
}

// Values no further apart than 1e-7 count as equal: a column stepping by less than that is never
// split, however far its values drift in all, and one stepping by a little more is. The grid
// column beside it is split in both cases, and leaves every step in both of its halves.
TEST(Forest, ValuesCloserThanTheToleranceAreNeverSplitApart) {
  struct Case {
    double step;
    bool splits;
  };
  for (const Case c : {Case{0.6e-7, false}, Case{1.5e-7, true}}) {
    Matrix x = Matrix::zeros(80, 2);
    std::vector<double> y(80);
    for (std::size_t r = 0; r < 80; ++r) {
      x(r, 0) = c.step * static_cast<double>(r % 40);
      x(r, 1) = static_cast<double>(r / 40);
      y[r] = static_cast<double>(r % 40 + 100 * (r / 40));
    }
    const auto forest = fit_forest(x, y, {.n_estimators = 1, .bootstrap = false});
    bool by_step = false, by_grid = false;
    for (const TreeNode& n : forest.trees[0].nodes) {
      by_step |= n.feature == 0;
      by_grid |= n.feature == 1;
    }
    EXPECT_EQ(by_step, c.splits) << "step " << c.step;
    EXPECT_TRUE(by_grid) << "step " << c.step;
  }
}

TEST(Forest, ConstantTargetGivesSingleLeafTrees) {
  const Data d = make_data(50, 2, 3);
  const std::vector<double> y(50, 2.5);
  const auto forest = fit_forest(d.x, y, {.n_estimators = 5});
  for (const auto& t : forest.trees) EXPECT_EQ(t.nodes.size(), 1u);
  for (double p : predict(forest, d.x)) EXPECT_DOUBLE_EQ(p, 2.5);
}

TEST(Forest, RepeatableAndIndependentOfThreadCount) {
  const Data d = make_data(600, 5, 4);
  const ForestOptions base{.n_estimators = 12, .min_samples_leaf = 3, .max_features = 0.6, .max_samples = 300};
  auto with_threads = [&](unsigned t) {
    ForestOptions o = base;
    o.threads = t;
    return predict(fit_forest(d.x, d.y, o), d.x, t);
  };
  const auto one = with_threads(1);
  EXPECT_EQ(with_threads(1), one);
  EXPECT_EQ(with_threads(0), one);
  EXPECT_EQ(with_threads(3), one);
  ForestOptions other = base;
  other.random_state = 43;
  EXPECT_NE(predict(fit_forest(d.x, d.y, other), d.x), one);
}

namespace {

// Every node of every tree equal, thresholds and values bit for bit.
void expect_same_trees(const Forest& x, const Forest& y) {
  ASSERT_EQ(x.trees.size(), y.trees.size());
  for (std::size_t t = 0; t < x.trees.size(); ++t) {
    const auto& a = x.trees[t].nodes;
    const auto& b = y.trees[t].nodes;
    ASSERT_EQ(a.size(), b.size()) << "tree " << t;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].feature, b[i].feature) << "tree " << t << " node " << i;
      EXPECT_EQ(a[i].left, b[i].left) << "tree " << t << " node " << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i].threshold), std::bit_cast<std::uint64_t>(b[i].threshold));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i].value), std::bit_cast<std::uint64_t>(b[i].value));
    }
  }
}

}  // namespace

// The vector partition and the portable loop must keep every sorted list in the same order:
// any difference moves a split or changes a node's sum. Grid columns give long runs of ties.
// The bootstrap samples hold fewer than 3072 rows, which the vector partition looks up in a bit
// table; the whole-sample case holds more, which it gathers.
TEST(Forest, PortablePartitionGrowsTheSameTrees) {
  if (!forest_uses_wide_vectors()) GTEST_SKIP() << "this processor has no wide partition";
  Data d = make_data(3600, 6, 9);
  for (std::size_t r = 0; r < d.x.rows; ++r)
    for (std::size_t c = 2; c < 6; ++c) d.x(r, c) = std::floor(d.x(r, c) * static_cast<double>(3 * c));
  const ForestOptions cases[] = {
      {.n_estimators = 8, .min_samples_leaf = 3, .max_features = 0.6, .max_samples = 700},
      {.n_estimators = 8, .min_samples_leaf = 1, .max_features = 1.0},
      {.n_estimators = 4, .min_samples_leaf = 2, .max_features = 0.5, .bootstrap = false},
  };
  for (const ForestOptions& o : cases) {
    const Forest wide = fit_forest(d.x, d.y, o);
    forest_force_portable(true);
    const Forest portable = fit_forest(d.x, d.y, o);
    forest_force_portable(false);
    expect_same_trees(portable, wide);
  }
}

// A column holding both -0 and +0 has its neighbours compared by value, one of other zeros by
// the ranks of its values: both ways must grow the same trees, bit for bit.
TEST(Forest, SignOfZeroInputsLeavesTheTreesAlone) {
  Data d = make_data(1500, 6, 9);
  for (std::size_t r = 0; r < d.x.rows; ++r)
    for (std::size_t c = 2; c < 6; ++c) d.x(r, c) = std::floor(d.x(r, c) * static_cast<double>(3 * c));
  Matrix signed_zeros = d.x;
  for (std::size_t r = 0; r < d.x.rows; r += 2)
    for (std::size_t c = 2; c < 6; ++c)
      if (signed_zeros(r, c) == 0.0) signed_zeros(r, c) = -0.0;
  const ForestOptions o{.n_estimators = 6, .min_samples_leaf = 2, .max_features = 0.6, .max_samples = 900};
  expect_same_trees(fit_forest(d.x, d.y, o), fit_forest(signed_zeros, d.y, o));
}

// Both walks of the permutation pass (the vector one where the processor has it, and the
// portable one) must give exactly what predict() gives for the rows with one column shuffled,
// on values that sit on split thresholds, NaN and infinities, with a short last group of rows.
// Grid columns give a forest with few thresholds per column, which the vector walk codes by
// them; continuous columns one with more thresholds than its codes hold, which it codes by the
// probe rows' values when there are few enough of those (203 rows), and which takes the portable
// walk either way with more (400 rows). One continuous column among grid ones mixes the two
// codings. More than 8 columns take the vector walk's second half of the ranks.
TEST(Permutation, BothWalksEqualPredictionsOfShuffledRows) {
  struct Case {
    double grid;             // steps per unit of the columns from `first_grid` on; 0: continuous
    std::size_t first_grid;  // the columns before it stay continuous
    std::size_t cols;
    std::size_t probe_rows;
    ForestOptions options;
  };
  const Case cases[] = {
      {40, 0, 5, 203, {.n_estimators = 10, .min_samples_leaf = 1, .max_features = 0.6}},
      {0, 0, 5, 203, {.n_estimators = 6, .min_samples_leaf = 1, .max_features = 1.0}},
      {0, 0, 5, 400, {.n_estimators = 6, .min_samples_leaf = 1, .max_features = 1.0}},
      {40, 1, 5, 203, {.n_estimators = 10, .min_samples_leaf = 1, .max_features = 0.6}},
      {20, 0, 11, 203, {.n_estimators = 8, .min_samples_leaf = 1, .max_features = 0.6}},
  };
  for (const Case& k : cases) {
    Data d = make_data(1200, k.cols, 21);
    if (k.grid > 0)
      for (std::size_t r = 0; r < d.x.rows; ++r)
        for (std::size_t c = k.first_grid; c < k.cols; ++c) d.x(r, c) = std::floor(d.x(r, c) * k.grid) / k.grid;
    const Forest forest = fit_forest(d.x, d.y, k.options);
    Data probe = make_data(k.probe_rows, k.cols, 22);
    Rng rng(4);
    for (std::size_t r = 0; r < probe.x.rows; ++r) {
      const std::size_t c = rng.below(k.cols);
      const Tree& t = forest.trees[rng.below(forest.trees.size())];
      for (const TreeNode& n : t.nodes)
        if (r % 3 == 0 && n.feature == static_cast<int>(c)) probe.x(r, c) = n.threshold;
      if (r % 7 == 1) probe.x(r, c) = std::nan("");
      // Column 0 holds no -inf, so that NaN is the only value below its lowest thresholds.
      if (r % 11 == 2) probe.x(r, c) = (r % 2 || c == 0 ? 1 : -1) * std::numeric_limits<double>::infinity();
    }
    std::vector<std::vector<std::size_t>> perms;
    for (int i = 0; i < 2; ++i) perms.push_back(rng.sample_without_replacement(probe.x.rows, probe.x.rows));
    std::vector<std::vector<double>> expected;
    for (std::size_t c = 0; c < probe.x.cols; ++c)
      for (const auto& perm : perms) {
        Matrix shuffled = probe.x;
        for (std::size_t i = 0; i < probe.x.rows; ++i) shuffled(i, c) = probe.x(perm[i], c);
        expected.push_back(predict(forest, shuffled));
      }
    const std::vector<double> base = predict(forest, probe.x);
    for (const bool portable : {false, true}) {
      forest_walk_force_portable(portable);
      const PermutedPredictions got = predict_permuted(forest, probe.x, perms, 2);
      forest_walk_force_portable(false);
      const auto bits = [](const std::vector<double>& v) {
        std::vector<std::uint64_t> out;
        for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
        return out;
      };
      EXPECT_EQ(bits(got.base), bits(base)) << "grid " << k.grid << " from " << k.first_grid << " rows " << k.probe_rows << " portable " << portable;
      ASSERT_EQ(got.shuffled.size(), expected.size());
      for (std::size_t w = 0; w < expected.size(); ++w)
        EXPECT_EQ(bits(got.shuffled[w]), bits(expected[w])) << "grid " << k.grid << " from " << k.first_grid << " rows " << k.probe_rows << " portable " << portable << " walk " << w;
    }
  }
}

// Forests fitted together share each tree's sample and sorted rows, and must be the forests
// fitted one at a time.
TEST(Forest, ForestsFittedTogetherEqualForestsFittedAlone) {
  const Data d = make_data(900, 5, 21);
  std::vector<double> other(d.y.size());
  for (std::size_t r = 0; r < other.size(); ++r) other[r] = std::floor(3 * d.x(r, 2)) - d.y[r];
  const std::span<const double> ys[] = {d.y, other, d.y};
  const ForestOptions o{.n_estimators = 7, .min_samples_leaf = 3, .max_features = 0.6, .max_samples = 500, .threads = 2};
  const std::vector<Forest> together = fit_forests(d.x, ys, o);
  ASSERT_EQ(together.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) expect_same_trees(together[k], fit_forest(d.x, ys[k], o));
}

TEST(Forest, RejectsBadInput) {
  const Data d = make_data(20, 2, 5);
  EXPECT_THROW(fit_forest(d.x, std::vector<double>(19), {}), std::invalid_argument);
  EXPECT_THROW(fit_forest(Matrix{}, {}, {}), std::invalid_argument);
  EXPECT_THROW(fit_forest(d.x, d.y, {.max_features = 0.0}), std::invalid_argument);
  EXPECT_THROW(fit_forest(d.x, d.y, {.min_samples_leaf = 0}), std::invalid_argument);
  auto y = d.y;
  y[3] = std::nan("");
  EXPECT_THROW(fit_forest(d.x, y, {}), std::invalid_argument);
  const auto forest = fit_forest(d.x, d.y, {.n_estimators = 2});
  EXPECT_THROW(predict(forest, Matrix{1, 3, {0, 0, 0}}), std::invalid_argument);
}

TEST(R2, PerfectConstantAndWorseThanMean) {
  const std::vector<double> t{1, 2, 3}, c{2, 2, 2};
  EXPECT_DOUBLE_EQ(r2_score(t, t), 1.0);
  EXPECT_DOUBLE_EQ(r2_score(t, c), 0.0);
  EXPECT_DOUBLE_EQ(r2_score(t, std::vector<double>{3, 2, 1}), -3.0);
  EXPECT_DOUBLE_EQ(r2_score(c, c), 1.0);
  EXPECT_DOUBLE_EQ(r2_score(c, t), 0.0);
  EXPECT_THROW(r2_score(t, std::vector<double>{1, 2}), std::invalid_argument);
}

TEST(Permutation, IgnoredColumnScoresZeroUsedColumnScoresHigh) {
  const Data d = make_data(300, 3, 6);
  // A model that reads column 0 only: shuffling columns 1 and 2 cannot change its predictions.
  const PredictFn model = [](const Matrix& m) {
    std::vector<double> p(m.rows);
    for (std::size_t r = 0; r < m.rows; ++r) p[r] = 5 * m(r, 0) + 2 * std::sin(1.5);
    return p;
  };
  const auto r = permutation_importance(model, d.x, d.y, {.n_repeats = 4});
  EXPECT_GT(r.importances_mean[0], 1.0);
  EXPECT_DOUBLE_EQ(r.importances_mean[1], 0.0);
  EXPECT_DOUBLE_EQ(r.importances_mean[2], 0.0);
  EXPECT_EQ(r.importances.rows, 3u);
  EXPECT_EQ(r.importances.cols, 4u);
  EXPECT_GT(r.importances_std[0], 0.0);
}

TEST(Permutation, ForestRanksInputsAndIgnoresThreadCount) {
  const Data d = make_data(800, 4, 7);
  const auto forest = fit_forest(d.x, d.y, {.n_estimators = 20, .min_samples_leaf = 3, .max_features = 0.6});
  const auto one = permutation_importance(forest, d.x, d.y, {.n_repeats = 3, .threads = 1});
  const auto all = permutation_importance(forest, d.x, d.y, {.n_repeats = 3, .threads = 0});
  EXPECT_EQ(one.importances.data, all.importances.data);
  EXPECT_GT(one.importances_mean[0], one.importances_mean[1]);
  EXPECT_GT(one.importances_mean[1], 5 * std::max(one.importances_mean[2], one.importances_mean[3]));
}

// The forest's own permutation pass must give exactly what plain predictions of the shuffled
// matrices give, also for values the shortcuts of that pass treat specially: values equal to a
// split threshold, NaN (sent left at every split) and infinities.
TEST(Permutation, ForestPassEqualsPredictionsOfShuffledRows) {
  const Data d = make_data(600, 4, 9);
  const auto forest = fit_forest(d.x, d.y, {.n_estimators = 12, .min_samples_leaf = 2, .max_features = 0.6});
  Data probe = make_data(240, 4, 10);
  Rng rng(3);
  for (std::size_t r = 0; r < probe.x.rows; ++r) {
    const std::size_t c = rng.below(4);
    switch (r % 4) {
      case 0: {  // a threshold of some split on this column
        const Tree& t = forest.trees[rng.below(forest.trees.size())];
        for (const TreeNode& n : t.nodes)
          if (n.feature == static_cast<int>(c)) {
            probe.x(r, c) = n.threshold;
            break;
          }
        break;
      }
      case 1: probe.x(r, c) = std::nan(""); break;
      case 2: probe.x(r, c) = (r % 8 == 2 ? 1 : -1) * std::numeric_limits<double>::infinity(); break;
      default: break;
    }
  }
  const PermutationOptions o{.n_repeats = 3, .random_state = 5, .threads = 2};
  const PredictFn plain = [&](const Matrix& m) { return predict(forest, m); };
  const auto fast = permutation_importance(forest, probe.x, probe.y, o);
  const auto slow = permutation_importance(plain, probe.x, probe.y, o);
  EXPECT_EQ(fast.baseline, slow.baseline);
  EXPECT_EQ(fast.importances.data, slow.importances.data);
  EXPECT_GT(fast.importances_mean[0], 0.0);
}
