#include "ml/forest.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "core/parallel.hpp"

namespace hv::ml {

double predict_tree(const Tree& tree, std::span<const double> row) {
  const TreeNode* nodes = tree.nodes.data();
  const TreeNode* node = nodes;
  while (node->feature >= 0)
    node = nodes + node->left + (row[static_cast<std::size_t>(node->feature)] > node->threshold);
  return node->value;
}

namespace {

// A tree laid out for walking many rows at once: 16 bytes a node, and a leaf is a node whose
// step leads back to itself (threshold +inf, left = itself), so a walk needs no test for
// leaves and a group of rows can step together until none moves.
struct WalkNode {
  double threshold;
  std::uint32_t left;
  std::uint32_t feature;
};

struct WalkTree {
  std::vector<WalkNode> nodes;
  std::vector<double> values;
};

std::vector<WalkTree> walk_trees(const Forest& forest) {
  std::vector<WalkTree> out(forest.trees.size());
  for (std::size_t t = 0; t < out.size(); ++t) {
    const std::vector<TreeNode>& nodes = forest.trees[t].nodes;
    WalkTree& w = out[t];
    w.nodes.resize(nodes.size());
    w.values.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const TreeNode& n = nodes[i];
      w.values[i] = n.value;
      if (n.feature < 0)
        w.nodes[i] = {std::numeric_limits<double>::infinity(), static_cast<std::uint32_t>(i), 0};
      else
        w.nodes[i] = {n.threshold, static_cast<std::uint32_t>(n.left), static_cast<std::uint32_t>(n.feature)};
    }
  }
  return out;
}

// Rows are walked in groups of kLanes that step down a tree together. A group's rows are held
// column by column (value f * kLanes + l is column f of lane l), so a lane finds its value at
// a fixed offset from the column's start; a short last group repeats its last row.
constexpr std::size_t kLanes = 8;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Walks a group down one tree from the nodes in `at` until every lane rests on a leaf. With
// kRecord, first[f * kLanes + l] is lowered to the first node on lane l's path that tests
// column f (a child's index is always above its parent's); a leaf counts as testing column 0,
// which is harmless: a walk started at a leaf stays there.
template <bool kRecord>
void walk(const WalkNode* nodes, std::uint32_t (&at)[kLanes], const double* group, std::uint32_t* first) {
  for (;;) {
    std::uint32_t moved = 0;
    for (std::size_t l = 0; l < kLanes; ++l) {
      const WalkNode& n = nodes[at[l]];
      const std::size_t slot = n.feature * kLanes + l;
      if constexpr (kRecord) first[slot] = std::min(first[slot], at[l]);
      const std::uint32_t next = n.left + (group[slot] > n.threshold);
      moved |= next ^ at[l];
      at[l] = next;
    }
    if (!moved) return;
  }
}

// Rows are handled in fixed blocks, trees in order within a block: each row's sum has the same
// order whatever the thread count, and a tree stays in cache while it serves a block.
constexpr std::size_t kBlock = 128;

// The rows order[begin, end) of x in groups, column by column (order empty: the rows themselves).
std::vector<double> group_rows(const Matrix& x, std::size_t begin, std::size_t end,
                               std::span<const std::size_t> order = {}) {
  const std::size_t groups = (end - begin + kLanes - 1) / kLanes;
  std::vector<double> out(groups * x.cols * kLanes);
  for (std::size_t g = 0; g < groups; ++g)
    for (std::size_t l = 0; l < kLanes; ++l) {
      std::size_t i = std::min(end - 1, begin + g * kLanes + l);
      if (!order.empty()) i = order[i];
      for (std::size_t f = 0; f < x.cols; ++f) out[(g * x.cols + f) * kLanes + l] = x(i, f);
    }
  return out;
}

// The order in which to walk the rows of x: rows with like values take like paths, so walked
// in the order of their values the lanes of a group tend to reach their leaves together. The
// columns are compared in the order of their weight near the roots of the trees.
std::vector<std::size_t> walk_order(const Forest& forest, const Matrix& x) {
  std::vector<std::size_t> weight(x.cols, 0);
  for (const Tree& t : forest.trees) {
    std::vector<int> depth(t.nodes.size(), 0);
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      const TreeNode& n = t.nodes[i];
      if (n.feature < 0) continue;
      depth[static_cast<std::size_t>(n.left)] = depth[static_cast<std::size_t>(n.right)] = depth[i] + 1;
      // The root counts 256, a node of the next level 64, then 16 and 4.
      if (depth[i] < 4) weight[static_cast<std::size_t>(n.feature)] += std::size_t{1} << (8 - 2 * depth[i]);
    }
  }
  std::vector<std::size_t> columns(x.cols);
  std::iota(columns.begin(), columns.end(), std::size_t{0});
  std::stable_sort(columns.begin(), columns.end(), [&](std::size_t a, std::size_t b) { return weight[a] > weight[b]; });
  std::vector<std::size_t> order(x.rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t f : columns) {
      const double va = x(a, f), vb = x(b, f);
      if (va < vb) return true;
      if (vb < va) return false;
      if (std::isnan(va) != std::isnan(vb)) return std::isnan(vb);  // NaN after every number
    }
    return false;
  });
  return order;
}

}  // namespace

std::vector<double> predict(const Forest& forest, const Matrix& x, unsigned threads) {
  if (x.cols != forest.n_features) throw std::invalid_argument("predict: column count differs");
  if (forest.trees.empty()) throw std::invalid_argument("predict: empty forest");
  const std::vector<WalkTree> trees = walk_trees(forest);
  const std::size_t cols = x.cols;
  std::vector<double> out(x.rows, 0.0);
  const std::size_t blocks = (x.rows + kBlock - 1) / kBlock;
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    const std::size_t begin = b * kBlock, end = std::min(x.rows, begin + kBlock);
    const std::vector<double> rows = group_rows(x, begin, end);
    for (const WalkTree& tree : trees) {
      for (std::size_t r = begin, g = 0; r < end; r += kLanes, ++g) {
        std::uint32_t at[kLanes] = {};
        walk<false>(tree.nodes.data(), at, &rows[g * cols * kLanes], nullptr);
        for (std::size_t l = 0; l < std::min(kLanes, end - r); ++l) out[r + l] += tree.values[at[l]];
      }
    }
    for (std::size_t r = begin; r < end; ++r) out[r] /= static_cast<double>(forest.trees.size());
  });
  return out;
}

PermutedPredictions predict_permuted(const Forest& forest, const Matrix& x,
                                     std::span<const std::vector<std::size_t>> perms, unsigned threads) {
  if (x.cols != forest.n_features) throw std::invalid_argument("predict_permuted: column count differs");
  if (forest.trees.empty()) throw std::invalid_argument("predict_permuted: empty forest");
  for (const auto& p : perms)
    if (p.size() != x.rows) throw std::invalid_argument("predict_permuted: permutation length differs");
  const std::size_t cols = x.cols, repeats = perms.size();
  const std::vector<WalkTree> trees = walk_trees(forest);
  PermutedPredictions out;
  out.base.assign(x.rows, 0.0);
  out.shuffled.assign(cols * repeats, std::vector<double>(x.rows, 0.0));
  const std::vector<std::size_t> order = walk_order(forest, x);
  const std::size_t blocks = (x.rows + kBlock - 1) / kBlock;
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    const std::size_t begin = b * kBlock, end = std::min(x.rows, begin + kBlock);
    const std::size_t groups = (end - begin + kLanes - 1) / kLanes, stride = cols * kLanes;
    std::vector<double> rows = group_rows(x, begin, end, order);
    // The shuffled values of each column, repeat and group: value (((c * repeats + r) * groups
    // + g) * kLanes + l) replaces column c of the group's lane l in repeat r.
    std::vector<double> shuffled(cols * repeats * groups * kLanes);
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t r = 0; r < repeats; ++r)
        for (std::size_t g = 0; g < groups; ++g)
          for (std::size_t l = 0; l < kLanes; ++l) {
            const std::size_t i = order[std::min(end - 1, begin + g * kLanes + l)];
            shuffled[((c * repeats + r) * groups + g) * kLanes + l] = x(perms[r][i], c);
          }
    std::vector<std::uint32_t> first(groups * stride), leaf(groups * kLanes);
    for (const WalkTree& tree : trees) {
      const WalkNode* nodes = tree.nodes.data();
      std::fill(first.begin(), first.end(), kNone);
      // The unshuffled walk, noting where each row's path first tests each column: with that
      // column shuffled, the walk is the same down to there.
      for (std::size_t g = 0; g < groups; ++g) {
        std::uint32_t at[kLanes] = {};
        walk<true>(nodes, at, &rows[g * stride], &first[g * stride]);
        const std::size_t r0 = begin + g * kLanes;
        for (std::size_t l = 0; l < kLanes; ++l) leaf[g * kLanes + l] = at[l];
        for (std::size_t l = 0; l < std::min(kLanes, end - r0); ++l) out.base[order[r0 + l]] += tree.values[at[l]];
      }
      for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t r0 = begin + g * kLanes, lanes = std::min(kLanes, end - r0);
        for (std::size_t c = 0; c < cols; ++c) {
          double* column = &rows[g * stride + c * kLanes];
          double original[kLanes];
          std::copy_n(column, kLanes, original);
          std::uint32_t start[kLanes];
          for (std::size_t l = 0; l < kLanes; ++l) {
            const std::uint32_t f = first[g * stride + c * kLanes + l];
            // A path that never tests the column ends where the unshuffled one does.
            start[l] = f == kNone ? leaf[g * kLanes + l] : f;
          }
          for (std::size_t r = 0; r < repeats; ++r) {
            std::copy_n(&shuffled[((c * repeats + r) * groups + g) * kLanes], kLanes, column);
            std::uint32_t at[kLanes];
            std::copy_n(start, kLanes, at);
            walk<false>(nodes, at, &rows[g * stride], nullptr);
            std::vector<double>& pred = out.shuffled[c * repeats + r];
            for (std::size_t l = 0; l < lanes; ++l) pred[order[r0 + l]] += tree.values[at[l]];
          }
          std::copy_n(original, kLanes, column);
        }
      }
    }
    const double n_trees = static_cast<double>(forest.trees.size());
    for (std::size_t p = begin; p < end; ++p) {
      const std::size_t r = order[p];
      out.base[r] /= n_trees;
      for (auto& pred : out.shuffled) pred[r] /= n_trees;
    }
  });
  return out;
}

}  // namespace hv::ml
