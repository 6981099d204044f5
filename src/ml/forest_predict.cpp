#include "ml/forest.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "core/cpu_features.hpp"
#include "core/parallel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

// The permutation pass with the 8-lane walk on doubles, for any processor and any forest.
PermutedPredictions permuted_portable(const Forest& forest, const Matrix& x,
                                      std::span<const std::vector<std::size_t>> perms, unsigned threads,
                                      std::span<const std::size_t> order) {
  const std::size_t cols = x.cols, repeats = perms.size();
  const std::vector<WalkTree> trees = walk_trees(forest);
  PermutedPredictions out;
  out.base.assign(x.rows, 0.0);
  out.shuffled.assign(cols * repeats, std::vector<double>(x.rows, 0.0));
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

std::atomic<bool> walk_portable_forced{false};

// The vector walk picks each lane's value out of two registers with a byte permute.
bool walk_wide_available() {
  return core::cpu_has_avx512f() && core::cpu_has_avx512bw() && core::cpu_has_avx512vbmi();
}

#if defined(__x86_64__)
// The vector walk takes 16 rows at a time, of at most 8 columns.
constexpr std::size_t kWide = 16, kWideColumns = 8;

// The forest coded for the vector walk, which compares bytes in place of doubles. Each column's
// distinct thresholds are listed in ascending order; a value's rank is the number of them below
// it (NaN ranks 0, as NaN always goes left) and a node's rank the index of its threshold, so
// that x > threshold exactly when rank(x) > rank(threshold).
//
// A node is one 32-bit word: its rank in the top byte, its left child in the middle 16 bits and
// its column in the low 3 bits (the next 4 are clear, for the lane: a group's ranks are 128
// bytes, lane l's value of column f at byte 8 l + f). A leaf's rank is 255, above every value's,
// and its left child is itself, so a walk resting on it stays there.
struct RankedForest {
  std::vector<std::vector<double>> cuts;  // per column, its distinct thresholds in ascending order
  std::vector<std::size_t> offset;        // where each tree's nodes begin
  std::vector<std::uint32_t> nodes;
  std::vector<double> values;
  // starts[(offset[t] + i) * cols + c]: for leaf i of tree t, the first node on its path that
  // tests column c, or the leaf itself when none does. With column c shuffled, a row resting on
  // the leaf takes the same path down to there.
  std::vector<std::uint32_t> starts;
  bool fits = false;  // false: the forest's codes do not fit, the portable walk is used
};

constexpr std::uint32_t kLeafRank = 255;
constexpr std::size_t kMaxCuts = kLeafRank - 1, kMaxNodes = std::size_t{1} << 16;

RankedForest rank_forest(const Forest& forest) {
  const std::size_t cols = forest.n_features;
  RankedForest rf;
  if (cols > kWideColumns) return rf;
  rf.cuts.resize(cols);
  std::size_t total = 0;
  for (const Tree& t : forest.trees) {
    if (t.nodes.size() > kMaxNodes) return rf;
    for (const TreeNode& n : t.nodes)
      if (n.feature >= 0) rf.cuts[static_cast<std::size_t>(n.feature)].push_back(n.threshold);
    total += t.nodes.size();
  }
  for (std::vector<double>& c : rf.cuts) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    if (c.size() > kMaxCuts) return rf;
  }
  rf.offset.reserve(forest.trees.size());
  rf.nodes.resize(total);
  rf.values.resize(total);
  rf.starts.resize(total * cols);
  std::size_t base = 0;
  for (const Tree& t : forest.trees) {
    rf.offset.push_back(base);
    std::uint32_t* starts = &rf.starts[base * cols];
    std::fill(starts, starts + cols, kNone);  // the root: no column tested yet
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      const TreeNode& n = t.nodes[i];
      const auto self = static_cast<std::uint32_t>(i);
      std::uint32_t* first = &starts[i * cols];
      rf.values[base + i] = n.value;
      if (n.feature < 0) {
        rf.nodes[base + i] = kLeafRank << 24 | self << 8;
        for (std::size_t c = 0; c < cols; ++c)
          if (first[c] == kNone) first[c] = self;
        continue;
      }
      const auto f = static_cast<std::size_t>(n.feature);
      const std::vector<double>& cuts = rf.cuts[f];
      const auto rank = static_cast<std::uint32_t>(std::lower_bound(cuts.begin(), cuts.end(), n.threshold) - cuts.begin());
      rf.nodes[base + i] = rank << 24 | static_cast<std::uint32_t>(n.left) << 8 | static_cast<std::uint32_t>(f);
      // Children come after their parent, so their starts are filled before they are read.
      for (const int child : {n.left, n.right}) {
        std::uint32_t* below = &starts[static_cast<std::size_t>(child) * cols];
        std::copy_n(first, cols, below);
        if (below[f] == kNone) below[f] = self;
      }
    }
    base += t.nodes.size();
  }
  rf.fits = true;
  return rf;
}

// The ranks of x's values, row by row.
std::vector<std::uint8_t> rank_rows(const RankedForest& rf, const Matrix& x) {
  std::vector<std::uint8_t> out(x.rows * x.cols);
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t f = 0; f < x.cols; ++f) {
      const double v = x(i, f);
      const std::vector<double>& cuts = rf.cuts[f];
      out[i * x.cols + f] =
          std::isnan(v) ? 0 : static_cast<std::uint8_t>(std::lower_bound(cuts.begin(), cuts.end(), v) - cuts.begin());
    }
  return out;
}

// One walk of a group of 16 rows down one tree: the rows' ranks (128 bytes, lane l's column f
// at byte 8 l + f), where to add the leaf values, and for the unshuffled walk where to note the
// leaves, for a shuffled one which column it shuffles and the leaves the unshuffled walk reached.
struct WideJob {
  const std::uint8_t* rows;
  double* sums;
  std::uint32_t* leaves;
  const std::uint32_t* from;
  std::uint32_t col;
};

struct WideTree {
  const std::uint32_t* nodes;
  const double* values;
  const std::uint32_t* starts;
};

// (The gathers, shifts and extracts below are the forms that take a mask and zeros for the
// lanes left out, with every lane in: the forms without a mask start from an undefined vector,
// which this compiler reports as uninitialised.)
// One walk in progress: its job, the lanes' nodes, and the group's ranks in two registers.
struct WideSlot {
  __m512i at, lo, hi;
  const WideJob* job;
};

// Where the job's lanes start and the ranks they compare.
template <bool kShuffled>
[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline void start_walk(WideSlot& s, const WideJob& j,
                                                                                       const WideTree& tree,
                                                                                       __m512i n_cols) {
  s.job = &j;
  s.lo = _mm512_loadu_si512(j.rows);
  s.hi = _mm512_loadu_si512(j.rows + 64);
  if constexpr (kShuffled) {
    const __m512i slot =
        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_loadu_si512(j.from), n_cols), _mm512_set1_epi32(static_cast<int>(j.col)));
    s.at = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, slot, tree.starts, 4);
  } else {
    s.at = _mm512_setzero_si512();
  }
}

// One step of every lane; returns whether any lane moved. A step fetches each lane's node with
// one gather and its value with a byte permute of the group's ranks.
[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline bool step_walk(WideSlot& s, const WideTree& tree) {
  const __m512i lane = _mm512_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120);
  const __m512i node = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, s.at, tree.nodes, 4);
  // The low byte of each lane's index is 8 l + column; the other bytes' results are zeroed.
  const __m512i value = _mm512_maskz_permutex2var_epi8(0x1111111111111111ull, s.lo, _mm512_or_si512(node, lane), s.hi);
  const __m512i rank = _mm512_maskz_srli_epi32(0xFFFF, node, 24);
  const __m512i left = _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, node, 8), _mm512_set1_epi32(0xFFFF));
  const __m512i next = _mm512_mask_add_epi32(left, _mm512_cmpgt_epu32_mask(value, rank), left, _mm512_set1_epi32(1));
  const __mmask16 moved = _mm512_cmpneq_epi32_mask(next, s.at);
  s.at = next;
  return moved != 0;
}

// Adds the values of the leaves the lanes rest on to the job's sums.
template <bool kShuffled>
[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline void end_walk(const WideSlot& s, const WideTree& tree) {
  const WideJob& j = *s.job;
  if constexpr (!kShuffled) _mm512_storeu_si512(j.leaves, s.at);
  const __m512d a =
      _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, s.at, 0), tree.values, 8);
  const __m512d b =
      _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, s.at, 1), tree.values, 8);
  _mm512_storeu_pd(j.sums, _mm512_add_pd(_mm512_loadu_pd(j.sums), a));
  _mm512_storeu_pd(j.sums + 8, _mm512_add_pd(_mm512_loadu_pd(j.sums + 8), b));
}

// Runs jobs[0, n) down one tree, four walks interleaved so that one walk's gathers overlap the
// others'. A walk ends when no lane moved; its slot then takes the next job. Each job adds to
// its own sums, so the order in which they end does not matter.
template <bool kShuffled>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void run_wide(const WideTree& tree, const WideJob* jobs, std::size_t n,
                                                              std::size_t cols) {
  constexpr std::size_t kSlots = 4;
  if (n == 0) return;
  const __m512i n_cols = _mm512_set1_epi32(static_cast<int>(cols));
  // With fewer jobs than slots, the spare slots are loaded with the last job but never run.
  WideSlot s0, s1, s2, s3;
  start_walk<kShuffled>(s0, jobs[0], tree, n_cols);
  start_walk<kShuffled>(s1, jobs[std::min<std::size_t>(1, n - 1)], tree, n_cols);
  start_walk<kShuffled>(s2, jobs[std::min<std::size_t>(2, n - 1)], tree, n_cols);
  start_walk<kShuffled>(s3, jobs[std::min<std::size_t>(3, n - 1)], tree, n_cols);
  std::size_t next = std::min(kSlots, n);
  bool l0 = true, l1 = n > 1, l2 = n > 2, l3 = n > 3;
  const auto advance = [&](WideSlot& s, bool& live) __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) {
    if (!live || step_walk(s, tree)) return;
    end_walk<kShuffled>(s, tree);
    if (next < n)
      start_walk<kShuffled>(s, jobs[next++], tree, n_cols);
    else
      live = false;
  };
  while (l0 | l1 | l2 | l3) {
    advance(s0, l0);
    advance(s1, l1);
    advance(s2, l2);
    advance(s3, l3);
  }
}


// The permutation pass with the vector walk: rows in blocks as in the portable pass, each
// block's rows in groups of 16, every tree walked by all the block's groups unshuffled and
// then with each column shuffled in each repeat. Each row's sums run over the trees in order,
// so they equal the portable pass's bit for bit.
PermutedPredictions permuted_wide(const Forest& forest, const RankedForest& rf, const Matrix& x,
                                  std::span<const std::vector<std::size_t>> perms, unsigned threads,
                                  std::span<const std::size_t> order) {
  const std::size_t cols = x.cols, repeats = perms.size(), n_trees = forest.trees.size();
  const std::vector<std::uint8_t> ranks = rank_rows(rf, x);
  PermutedPredictions out;
  out.base.assign(x.rows, 0.0);
  out.shuffled.assign(cols * repeats, std::vector<double>(x.rows, 0.0));
  const std::size_t blocks = (x.rows + kBlock - 1) / kBlock;
  constexpr std::size_t kRanks = kWide * kWideColumns;  // bytes of a group's ranks
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    const std::size_t begin = b * kBlock, end = std::min(x.rows, begin + kBlock);
    const std::size_t groups = (end - begin + kWide - 1) / kWide, walks = cols * repeats;
    // The ranks of group g, then those of group g with column c shuffled in repeat r at
    // (1 + c * repeats + r); a short last group repeats its last row. Sums likewise, by walk.
    std::vector<std::uint8_t> rows(groups * (1 + walks) * kRanks, 0);
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t l = 0; l < kWide; ++l) {
        const std::size_t i = order[std::min(end - 1, begin + g * kWide + l)];
        for (std::size_t w = 0; w <= walks; ++w)
          std::copy_n(&ranks[i * cols], cols, &rows[(g * (1 + walks) + w) * kRanks + l * kWideColumns]);
        for (std::size_t c = 0; c < cols; ++c)
          for (std::size_t r = 0; r < repeats; ++r)
            rows[(g * (1 + walks) + 1 + c * repeats + r) * kRanks + l * kWideColumns + c] = ranks[perms[r][i] * cols + c];
      }
    std::vector<double> sums(groups * (1 + walks) * kWide, 0.0);
    std::vector<std::uint32_t> leaves(groups * kWide);
    std::vector<WideJob> base_jobs(groups), shuffled_jobs;
    shuffled_jobs.reserve(groups * walks);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t at = g * (1 + walks);
      base_jobs[g] = {&rows[at * kRanks], &sums[at * kWide], &leaves[g * kWide], nullptr, 0};
      for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t r = 0; r < repeats; ++r) {
          const std::size_t w = at + 1 + c * repeats + r;
          shuffled_jobs.push_back({&rows[w * kRanks], &sums[w * kWide], nullptr, &leaves[g * kWide], static_cast<std::uint32_t>(c)});
        }
    }
    for (std::size_t t = 0; t < n_trees; ++t) {
      const WideTree tree{&rf.nodes[rf.offset[t]], &rf.values[rf.offset[t]], &rf.starts[rf.offset[t] * cols]};
      run_wide<false>(tree, base_jobs.data(), base_jobs.size(), cols);
      run_wide<true>(tree, shuffled_jobs.data(), shuffled_jobs.size(), cols);
    }
    const double trees = static_cast<double>(n_trees);
    for (std::size_t p = begin; p < end; ++p) {
      const std::size_t i = order[p], g = (p - begin) / kWide, l = (p - begin) % kWide;
      out.base[i] = sums[g * (1 + walks) * kWide + l] / trees;
      for (std::size_t w = 0; w < walks; ++w) out.shuffled[w][i] = sums[(g * (1 + walks) + 1 + w) * kWide + l] / trees;
    }
  });
  return out;
}
#endif

}  // namespace

bool forest_walk_uses_wide_vectors() { return walk_wide_available() && !walk_portable_forced; }
void forest_walk_force_portable(bool on) { walk_portable_forced = on; }

PermutedPredictions predict_permuted(const Forest& forest, const Matrix& x,
                                     std::span<const std::vector<std::size_t>> perms, unsigned threads) {
  if (x.cols != forest.n_features) throw std::invalid_argument("predict_permuted: column count differs");
  if (forest.trees.empty()) throw std::invalid_argument("predict_permuted: empty forest");
  for (const auto& p : perms)
    if (p.size() != x.rows) throw std::invalid_argument("predict_permuted: permutation length differs");
  const std::vector<std::size_t> order = walk_order(forest, x);
#if defined(__x86_64__)
  if (forest_walk_uses_wide_vectors()) {
    const RankedForest ranked = rank_forest(forest);
    if (ranked.fits) return permuted_wide(forest, ranked, x, perms, threads, order);
  }
#endif
  return permuted_portable(forest, x, perms, threads, order);
}

}  // namespace hv::ml
