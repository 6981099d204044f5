#include "ml/forest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "ml/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::ml {

namespace {

// Values closer than this are treated as equal: no threshold is placed between them.
constexpr double kFeatureThreshold = 1e-7;

// One tree's training data: the distinct rows of its bootstrap sample, stored by column, with
// their draw counts as weights. Every column keeps the sample ids sorted by its values; a node
// owns the same range [start, end) of every sorted list.
class TreeBuilder {
public:
  TreeBuilder(const Matrix& x, std::span<const double> y, std::span<const std::size_t> rows,
              std::span<const double> weights, int min_leaf, std::size_t n_try, Rng& rng)
      : d_(x.cols), m_(rows.size()), min_leaf_(static_cast<std::size_t>(min_leaf)), n_try_(n_try),
        rng_(rng), xs_(d_ * m_), ys_(m_), ws_(weights.begin(), weights.end()), order_(d_ * m_),
        goes_left_(m_), scratch_(m_), features_(d_) {
    for (std::size_t s = 0; s < m_; ++s) {
      ys_[s] = y[rows[s]];
      for (std::size_t f = 0; f < d_; ++f) xs_[f * m_ + s] = x(rows[s], f);
    }
    for (std::size_t f = 0; f < d_; ++f) {
      std::uint32_t* ord = &order_[f * m_];
      std::iota(ord, ord + m_, 0u);
      const double* col = &xs_[f * m_];
      std::stable_sort(ord, ord + m_, [col](std::uint32_t a, std::uint32_t b) { return col[a] < col[b]; });
    }
    std::iota(features_.begin(), features_.end(), std::size_t{0});
  }

  Tree build() {
    Tree tree;
    tree.nodes.push_back(TreeNode{});
    struct Pending { int node; std::size_t start, end; };
    std::vector<Pending> stack{{0, 0, m_}};
    while (!stack.empty()) {
      const Pending p = stack.back();
      stack.pop_back();
      const Split split = grow(tree.nodes[static_cast<std::size_t>(p.node)], p.start, p.end);
      if (split.feature < 0) continue;
      const int left = static_cast<int>(tree.nodes.size());
      tree.nodes.push_back(TreeNode{});
      tree.nodes.push_back(TreeNode{});
      TreeNode& node = tree.nodes[static_cast<std::size_t>(p.node)];
      node.feature = split.feature;
      node.threshold = split.threshold;
      node.left = left;
      node.right = left + 1;
      partition(static_cast<std::size_t>(split.feature), p.start, split.pos, p.end);
      stack.push_back({left + 1, split.pos, p.end});
      stack.push_back({left, p.start, split.pos});
    }
    return tree;
  }

private:
  struct Split {
    int feature = -1;
    std::size_t pos = 0;  // the left child is [start, pos)
    double threshold = 0.0;
  };

  // Sets the node's value; returns the best split, or feature -1 for a leaf.
  Split grow(TreeNode& node, std::size_t start, std::size_t end) {
    const std::uint32_t* ids = &order_[start];
    double w = 0.0, sum = 0.0;
    double y_min = std::numeric_limits<double>::infinity(), y_max = -y_min;
    for (std::size_t i = 0; i < end - start; ++i) {
      const std::uint32_t s = ids[i];
      w += ws_[s];
      sum += ws_[s] * ys_[s];
      y_min = std::min(y_min, ys_[s]);
      y_max = std::max(y_max, ys_[s]);
    }
    node.value = sum / w;
    const std::size_t n = end - start;
    if (n < 2 || n < 2 * min_leaf_ || y_max <= y_min) return {};

    Split best;
    double best_proxy = -std::numeric_limits<double>::infinity();
    std::size_t tried = 0;
    // Columns are drawn without replacement until n_try non-constant ones have been searched.
    for (std::size_t i = 0; i < d_ && tried < n_try_; ++i) {
      std::swap(features_[i], features_[i + rng_.below(d_ - i)]);
      const std::size_t f = features_[i];
      const std::uint32_t* ord = &order_[f * m_];
      const double* col = &xs_[f * m_];
      if (col[ord[end - 1]] <= col[ord[start]] + kFeatureThreshold) continue;
      ++tried;
      double wl = 0.0, sl = 0.0;
      for (std::size_t pos = start + 1; pos < end; ++pos) {
        const std::uint32_t s = ord[pos - 1];
        wl += ws_[s];
        sl += ws_[s] * ys_[s];
        const std::size_t n_left = pos - start;
        if (n_left < min_leaf_) continue;
        if (end - pos < min_leaf_) break;
        const double lo = col[s], hi = col[ord[pos]];
        if (hi <= lo + kFeatureThreshold) continue;
        const double wr = w - wl, sr = sum - sl;
        // Maximising this proxy minimises the children's weighted squared error.
        const double proxy = sl * sl / wl + sr * sr / wr;
        if (proxy > best_proxy) {
          best_proxy = proxy;
          best.feature = static_cast<int>(f);
          best.pos = pos;
          double threshold = lo / 2.0 + hi / 2.0;
          if (threshold >= hi || !std::isfinite(threshold)) threshold = lo;
          best.threshold = threshold;
        }
      }
    }
    return best;
  }

  // Splits [start, end) of every sorted list into the rows going left, then those going right,
  // keeping each side in sorted order.
  void partition(std::size_t feature, std::size_t start, std::size_t pos, std::size_t end) {
    const std::uint32_t* split_ord = &order_[feature * m_];
    for (std::size_t i = start; i < end; ++i) goes_left_[split_ord[i]] = i < pos;
    for (std::size_t f = 0; f < d_; ++f) {
      if (f == feature) continue;
      std::uint32_t* ord = &order_[f * m_];
      std::size_t l = start, r = 0;
      for (std::size_t i = start; i < end; ++i) {
        const std::uint32_t s = ord[i];
        if (goes_left_[s]) ord[l++] = s;
        else scratch_[r++] = s;
      }
      std::copy_n(scratch_.begin(), r, ord + l);
    }
  }

  std::size_t d_, m_, min_leaf_, n_try_;
  Rng& rng_;
  std::vector<double> xs_, ys_, ws_;
  std::vector<std::uint32_t> order_;
  std::vector<char> goes_left_;
  std::vector<std::uint32_t> scratch_;
  std::vector<std::size_t> features_;
};

}  // namespace

Forest fit_forest(const Matrix& x, std::span<const double> y, const ForestOptions& options) {
  if (x.rows == 0 || x.cols == 0) throw std::invalid_argument("fit_forest: empty data");
  if (y.size() != x.rows) throw std::invalid_argument("fit_forest: target length differs");
  if (x.rows > std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("fit_forest: too many rows");
  if (options.n_estimators < 1) throw std::invalid_argument("fit_forest: n_estimators must be at least 1");
  if (options.min_samples_leaf < 1) throw std::invalid_argument("fit_forest: min_samples_leaf must be at least 1");
  if (!(options.max_features > 0.0 && options.max_features <= 1.0))
    throw std::invalid_argument("fit_forest: max_features must be in (0, 1]");
  for (double v : x.data)
    if (!std::isfinite(v)) throw std::invalid_argument("fit_forest: non-finite input");
  for (double v : y)
    if (!std::isfinite(v)) throw std::invalid_argument("fit_forest: non-finite target");

  const std::size_t n = x.rows;
  const std::size_t draws = options.max_samples == 0 ? n : std::min(options.max_samples, n);
  const std::size_t n_try = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::floor(options.max_features * static_cast<double>(x.cols))));
  Forest forest;
  forest.n_features = x.cols;
  forest.trees.resize(static_cast<std::size_t>(options.n_estimators));
  parallel_for(forest.trees.size(), options.threads, [&](std::size_t t) {
    Rng rng(options.random_state, t);
    std::vector<std::size_t> rows;
    std::vector<double> weights;
    if (options.bootstrap) {
      std::vector<std::uint32_t> counts(n, 0);
      for (std::size_t i = 0; i < draws; ++i) ++counts[rng.below(n)];
      for (std::size_t i = 0; i < n; ++i)
        if (counts[i] > 0) {
          rows.push_back(i);
          weights.push_back(counts[i]);
        }
    } else {
      rows.resize(n);
      std::iota(rows.begin(), rows.end(), std::size_t{0});
      weights.assign(n, 1.0);
    }
    TreeBuilder builder(x, y, rows, weights, options.min_samples_leaf, n_try, rng);
    forest.trees[t] = builder.build();
  });
  return forest;
}

double predict_tree(const Tree& tree, std::span<const double> row) {
  const TreeNode* nodes = tree.nodes.data();
  const TreeNode* node = nodes;
  while (node->feature >= 0)
    node = nodes + node->left + (row[static_cast<std::size_t>(node->feature)] > node->threshold);
  return node->value;
}

std::vector<double> predict(const Forest& forest, const Matrix& x, unsigned threads) {
  if (x.cols != forest.n_features) throw std::invalid_argument("predict: column count differs");
  if (forest.trees.empty()) throw std::invalid_argument("predict: empty forest");
  std::vector<double> out(x.rows, 0.0);
  // Rows in fixed blocks, trees in order within a block: each row's sum has the same order
  // whatever the thread count, and a tree stays in cache while it serves a block. Within a
  // block, groups of rows walk a tree in lockstep so their independent lookups overlap.
  constexpr std::size_t kBlock = 256, kLanes = 8;
  const std::size_t blocks = (x.rows + kBlock - 1) / kBlock;
  parallel_for(blocks, threads, [&](std::size_t b) {
    const std::size_t end = std::min(x.rows, (b + 1) * kBlock);
    for (const Tree& tree : forest.trees) {
      const TreeNode* nodes = tree.nodes.data();
      std::size_t r = b * kBlock;
      for (; r + kLanes <= end; r += kLanes) {
        const TreeNode* at[kLanes];
        for (std::size_t l = 0; l < kLanes; ++l) at[l] = nodes;
        bool moving = true;
        while (moving) {
          moving = false;
          for (std::size_t l = 0; l < kLanes; ++l) {
            const TreeNode* node = at[l];
            if (node->feature < 0) continue;
            moving = true;
            // Children are stored side by side: right = left + 1.
            const bool right = x.data[(r + l) * x.cols + static_cast<std::size_t>(node->feature)] > node->threshold;
            at[l] = nodes + node->left + right;
          }
        }
        for (std::size_t l = 0; l < kLanes; ++l) out[r + l] += at[l]->value;
      }
      for (; r < end; ++r) out[r] += predict_tree(tree, x.row(r));
    }
    for (std::size_t r = b * kBlock; r < end; ++r) out[r] /= static_cast<double>(forest.trees.size());
  });
  return out;
}

}  // namespace hv::ml
