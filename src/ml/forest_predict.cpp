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
// The vector walk takes 16 rows at a time, of at most 16 columns.
constexpr std::size_t kWide = 16, kWideColumns = 16, kMaxWideBlock = 512;

// The forest coded for the vector walk, which compares bytes in place of doubles. Each column's
// distinct thresholds are listed in ascending order; a value's rank is the number of them below
// it (NaN ranks 0, as NaN always goes left) and a node's rank the index of its threshold, so
// that x > threshold exactly when rank(x) > rank(threshold).
//
// A column with too many thresholds for a byte is coded by the values the rows to be walked hold
// in it instead, when those are few enough: their distinct values in ascending order, a value's
// rank 1 + its index (NaN 0) and a node's rank the number of those values at or below its
// threshold, which again gives x > threshold exactly when rank(x) > rank(threshold). The walks
// only ever meet values of these rows, shuffled or not, so the coding holds for all of them.
//
// A node is one 32-bit word: its rank in the top byte, its left child in the middle 16 bits, and
// in the low byte its column f as f mod 8 in bits 0-2 and f / 8 in bit 7 (bits 3-6 are clear,
// for the lane: a group's ranks are 128 bytes per 8 columns, lane l's value of column f at byte
// 128 (f / 8) + 8 l + f mod 8). A leaf's rank is 255, above every value's, and its left child is
// itself, so a walk resting on it stays there.
struct RankedForest {
  std::vector<std::vector<double>> cuts;  // per column, its distinct thresholds in ascending order
                                          // (by_value: the rows' distinct values)
  std::vector<bool> by_value;             // per column, whether it is coded by the rows' values
  std::vector<std::size_t> offset;        // where each tree's nodes begin
  std::vector<std::uint32_t> nodes;
  std::vector<double> values;
  std::vector<std::size_t> steps;         // per tree, its depth + 1: the steps of a walk from the root
  bool fits = false;  // false: the forest's codes do not fit, the portable walk is used
};

constexpr std::uint32_t kLeafRank = 255;
constexpr std::size_t kMaxCuts = kLeafRank - 1, kMaxNodes = 0xFFFF;  // node 0xFFFF: "no start yet"

// The number of cuts[0, n) below v (sorted cuts; 0 for NaN), by halving without a branch.
std::size_t rank_of(const double* cuts, std::size_t n, double v) {
  if (n == 0) return 0;
  const double* base = cuts;
  while (n > 1) {
    const std::size_t half = n / 2;
    base += half & (std::size_t{0} - static_cast<std::size_t>(base[half - 1] < v));
    n -= half;
  }
  return static_cast<std::size_t>(base - cuts) + (*base < v);
}

// Each column's thresholds as a small table of bit patterns with their ranks, so that a node's
// rank is one look-up; the distinct values are sorted once (-0 and +0 differ in bits and share
// a rank).
class CutTable {
public:
  explicit CutTable(std::size_t cols) : bits_(cols * kSlots, kEmpty), ranks_(cols * kSlots, 0) {}

  // The distinct thresholds of each column in ascending order; a column with more than kMaxCuts
  // of them is marked in `over` and its list left empty.
  void collect(const Forest& forest, std::vector<std::vector<double>>& cuts, std::vector<bool>& over) {
    for (const Tree& t : forest.trees)
      for (const TreeNode& n : t.nodes) {
        if (n.feature < 0) continue;
        const auto f = static_cast<std::size_t>(n.feature);
        if (over[f]) continue;
        const std::size_t i = slot(f, n.threshold);
        if (bits_[i] != kEmpty) continue;
        if (cuts[f].size() > kMaxCuts) {  // one more: -0 and +0 may both be there
          over[f] = true;
          continue;
        }
        bits_[i] = std::bit_cast<std::uint64_t>(n.threshold);
        cuts[f].push_back(n.threshold);
      }
    for (std::size_t f = 0; f < cuts.size(); ++f) {
      std::vector<double>& c = cuts[f];
      if (over[f]) {
        c.clear();
        continue;
      }
      const std::vector<double> seen = c;
      std::sort(c.begin(), c.end());
      c.erase(std::unique(c.begin(), c.end()), c.end());
      if (c.size() > kMaxCuts) {
        over[f] = true;
        c.clear();
        continue;
      }
      for (const double v : seen)
        ranks_[slot(f, v)] = static_cast<std::uint8_t>(std::lower_bound(c.begin(), c.end(), v) - c.begin());
    }
  }

  // The rank of a threshold of column f (one that collect() has seen).
  std::uint32_t rank(std::size_t f, double threshold) const { return ranks_[slot(f, threshold)]; }

private:
  static constexpr std::size_t kSlots = 1024;               // well above kMaxCuts + 1 per column
  static constexpr std::uint64_t kEmpty = 0x7FF8000000000001ull;  // a NaN: never a threshold

  // The slot of the value in column f's table: its own, or the empty one where it would go.
  std::size_t slot(std::size_t f, double v) const {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    std::size_t i = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 54);
    while (bits_[f * kSlots + i] != kEmpty && bits_[f * kSlots + i] != bits) i = (i + 1) % kSlots;
    return f * kSlots + i;
  }

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint8_t> ranks_;
};

// The forest coded for walking the rows of x.
RankedForest rank_forest(const Forest& forest, const Matrix& x) {
  const std::size_t cols = forest.n_features;
  RankedForest rf;
  if (cols > kWideColumns) return rf;
  std::size_t total = 0;
  for (const Tree& t : forest.trees) {
    if (t.nodes.size() > kMaxNodes) return rf;
    total += t.nodes.size();
  }
  rf.cuts.resize(cols);
  rf.by_value.assign(cols, false);
  CutTable table(cols);
  table.collect(forest, rf.cuts, rf.by_value);
  for (std::size_t f = 0; f < cols; ++f) {
    if (!rf.by_value[f]) continue;
    std::vector<double>& values = rf.cuts[f];
    for (std::size_t i = 0; i < x.rows; ++i)
      if (!std::isnan(x(i, f))) values.push_back(x(i, f));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (values.size() > kMaxCuts) return rf;
  }
  const auto node_rank = [&](std::size_t f, double threshold) -> std::uint32_t {
    if (!rf.by_value[f]) return table.rank(f, threshold);
    const std::vector<double>& values = rf.cuts[f];
    return static_cast<std::uint32_t>(std::upper_bound(values.begin(), values.end(), threshold) - values.begin());
  };
  rf.offset.reserve(forest.trees.size());
  rf.nodes.resize(total);
  rf.values.resize(total);
  rf.steps.reserve(forest.trees.size());
  std::vector<std::size_t> depth;
  std::size_t base = 0;
  for (const Tree& t : forest.trees) {
    rf.offset.push_back(base);
    depth.assign(t.nodes.size(), 0);
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      const TreeNode& n = t.nodes[i];
      const auto self = static_cast<std::uint32_t>(i);
      rf.values[base + i] = n.value;
      deepest = std::max(deepest, depth[i]);
      if (n.feature < 0) {
        rf.nodes[base + i] = kLeafRank << 24 | self << 8;
        continue;
      }
      // Children come after their parent.
      depth[static_cast<std::size_t>(n.left)] = depth[static_cast<std::size_t>(n.right)] = depth[i] + 1;
      const auto f = static_cast<std::size_t>(n.feature);
      const std::uint32_t rank = node_rank(f, n.threshold);
      rf.nodes[base + i] = rank << 24 | static_cast<std::uint32_t>(n.left) << 8 | static_cast<std::uint32_t>(f & 7) |
                           static_cast<std::uint32_t>(f >> 3) << 7;
    }
    rf.steps.push_back(deepest + 1);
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
      out[i * x.cols + f] = std::isnan(v) ? 0
                                          : static_cast<std::uint8_t>(rank_of(cuts.data(), cuts.size(), v) +
                                                                      (rf.by_value[f] ? 1 : 0));
    }
  return out;
}

// A walk in progress: 16 lanes' nodes and ranks (two registers per 8 columns: lane l's column
// f at byte 8 l + f mod 8 of lo:hi for f < 8, of lo2:hi2 above), and which job it is.
struct WideSlot {
  __m512i at, lo, hi, lo2, hi2;
  std::size_t job;
  std::size_t step;  // steps taken (kept by the jobs that record them)
};

// (The gathers, shifts and extracts below are the forms that take a mask and zeros for the
// lanes left out, with every lane in: the forms without a mask start from an undefined vector,
// which this compiler reports as uninitialised.)
//
// One step of every lane; returns whether any lane moved. A step fetches each lane's node with
// one gather and its value with a byte permute of the ranks (two, with more than 8 columns).
// jobs.record(slot, nodes) sees the lanes' nodes and their words before they step.
template <bool kHigh, class Jobs>
[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline bool step_walk(WideSlot& s,
                                                                                       const std::uint32_t* nodes,
                                                                                       const Jobs& jobs) {
  const __m512i lane = _mm512_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120);
  const __m512i node = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, s.at, nodes, 4);
  jobs.record(s, node);
  // The low byte of each lane's index is 8 l + column mod 8 (the permute reads its low 7 bits);
  // the other bytes' results are zeroed.
  const __m512i index = _mm512_or_si512(node, lane);
  __m512i value = _mm512_maskz_permutex2var_epi8(0x1111111111111111ull, s.lo, index, s.hi);
  if constexpr (kHigh)
    value = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(node, _mm512_set1_epi32(0x80)), value,
                                    _mm512_maskz_permutex2var_epi8(0x1111111111111111ull, s.lo2, index, s.hi2));
  const __m512i rank = _mm512_maskz_srli_epi32(0xFFFF, node, 24);
  const __m512i left = _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, node, 8), _mm512_set1_epi32(0xFFFF));
  const __m512i next = _mm512_mask_add_epi32(left, _mm512_cmpgt_epu32_mask(value, rank), left, _mm512_set1_epi32(1));
  const __mmask16 moved = _mm512_cmpneq_epi32_mask(next, s.at);
  s.at = next;
  return moved != 0;
}

// Runs jobs.size() walks down one tree, four interleaved so that one walk's gathers overlap
// the others'. jobs.start(slot) sets up a slot for its job, jobs.end(slot) takes its leaves.
// A walk ends when no lane moved; its slot then takes the next job.
template <bool kHigh, class Jobs>
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void run_wide(const std::uint32_t* nodes, Jobs& jobs) {
  const std::size_t n = jobs.size();
  if (n == 0) return;
  // With fewer jobs than slots, the spare slots are set up with the last job but never run.
  WideSlot s0{}, s1{}, s2{}, s3{};
  s0.job = 0;
  s1.job = std::min<std::size_t>(1, n - 1);
  s2.job = std::min<std::size_t>(2, n - 1);
  s3.job = std::min<std::size_t>(3, n - 1);
  jobs.start(s0);
  jobs.start(s1);
  jobs.start(s2);
  jobs.start(s3);
  std::size_t next = std::min<std::size_t>(4, n);
  bool l0 = true, l1 = n > 1, l2 = n > 2, l3 = n > 3;
  const auto advance = [&](WideSlot& s, bool& live) __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) {
    if (!live || step_walk<kHigh>(s, nodes, jobs)) return;
    jobs.end(s);
    if (next < n) {
      s.job = next++;
      jobs.start(s);
    } else {
      live = false;
    }
  };
  while (l0 | l1 | l2 | l3) {
    advance(s0, l0);
    advance(s1, l1);
    advance(s2, l2);
    advance(s3, l3);
  }
}

// The unshuffled walks: job g is group g of the block's rows, from the root; the leaves' values
// are noted and added to the rows' sums. Each step's nodes and their words are noted too, as 16
// lanes at path and words + (g * max_steps + step) * 16, and the number of steps in steps[g].
struct BaseWalks {
  const std::uint8_t* ranks;  // 128 bytes a group, 256 with more than 8 columns (high)
  const double* values;
  double* sums;
  double* leaf_values;
  std::uint32_t* path;
  std::uint32_t* words;
  std::uint32_t* steps;
  std::size_t max_steps;
  std::size_t groups;
  bool high;

  std::size_t size() const { return groups; }
  [[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] void start(WideSlot& s) const {
    const std::uint8_t* r = ranks + s.job * (high ? 256 : 128);
    s.lo = _mm512_loadu_si512(r);
    s.hi = _mm512_loadu_si512(r + 64);
    if (high) {
      s.lo2 = _mm512_loadu_si512(r + 128);
      s.hi2 = _mm512_loadu_si512(r + 192);
    }
    s.at = _mm512_setzero_si512();
    s.step = 0;
  }
  [[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] void record(WideSlot& s, __m512i node) const {
    const std::size_t at = (s.job * max_steps + s.step++) * kWide;
    _mm512_storeu_si512(path + at, s.at);
    _mm512_storeu_si512(words + at, node);
  }
  [[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] void end(const WideSlot& s) const {
    steps[s.job] = static_cast<std::uint32_t>(s.step);
    const __m512d a =
        _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, s.at, 0), values, 8);
    const __m512d b =
        _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, s.at, 1), values, 8);
    _mm512_storeu_pd(leaf_values + s.job * kWide, a);
    _mm512_storeu_pd(leaf_values + s.job * kWide + 8, b);
    double* sum = sums + s.job * kWide;
    _mm512_storeu_pd(sum, _mm512_add_pd(_mm512_loadu_pd(sum), a));
    _mm512_storeu_pd(sum + 8, _mm512_add_pd(_mm512_loadu_pd(sum + 8), b));
  }
};

// The shuffled walks that leave their unshuffled path: job g is 16 entries of a list of (shuffled
// row, start node), padded to whole jobs by repeating the last entry; a shuffled row's ranks are
// codes[row] (columns 0-7, a byte each) and high_codes[row] (columns 8-15, when there are more
// than 8). Only the first `count` entries add their leaf's value to their row's sum.
struct ShuffledWalks {
  const std::uint32_t* rows;
  const std::uint32_t* starts;
  const std::uint64_t* codes;
  const std::uint64_t* high_codes;  // null with at most 8 columns
  const double* values;
  double* sums;
  std::size_t count;

  std::size_t size() const { return (count + kWide - 1) / kWide; }
  [[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] void start(WideSlot& s) const {
    const __m512i row = _mm512_loadu_si512(rows + s.job * kWide);
    s.lo = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, row, 0), codes, 8);
    s.hi = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, row, 1), codes, 8);
    if (high_codes != nullptr) {
      s.lo2 = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, row, 0),
                                          high_codes, 8);
      s.hi2 = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), 0xFF, _mm512_maskz_extracti64x4_epi64(0xF, row, 1),
                                          high_codes, 8);
    }
    s.at = _mm512_loadu_si512(starts + s.job * kWide);
  }
  [[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] void record(WideSlot&, __m512i) const {}
  [[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] void end(const WideSlot& s) const {
    alignas(64) std::uint32_t leaf[kWide];
    _mm512_store_si512(leaf, s.at);
    const std::size_t first = s.job * kWide, lanes = std::min(kWide, count - first);
    const std::uint32_t* row = rows + first;
    if (lanes == kWide) {
      // A whole job (all but the last of a list) in one run of adds, without a test per lane.
#pragma GCC unroll 16
      for (std::size_t l = 0; l < kWide; ++l) sums[row[l]] += values[leaf[l]];
    } else {
      for (std::size_t l = 0; l < lanes; ++l) sums[row[l]] += values[leaf[l]];
    }
  }
};

// For one group and column, with that column's shuffled ranks rank[0, kRepeats): where each
// shuffled row's path leaves the unshuffled one. That is the first node of the unshuffled path
// (a node's children come after it, so the lowest) that tests the column and has the shuffled
// and the own rank on different sides of its rank k: with lo = min and hi = max of the two,
// lo <= k < hi, that is k - lo < hi - lo unsigned. Steps on nodes of other columns take 2^31
// for k, which never passes. start[i] is 2^32 - 1 where the path never leaves.
template <std::size_t kRepeats>
[[gnu::target("avx512f,avx512bw,avx512vbmi"), gnu::always_inline]] inline void leave_points(
    const std::uint32_t* at, const std::uint32_t* words, std::size_t steps, __m512i code, __m512i own,
    const __m512i (&rank)[4], __m512i (&start)[4]) {
  __m512i lo[kRepeats], width[kRepeats];
  for (std::size_t i = 0; i < kRepeats; ++i) {
    lo[i] = _mm512_maskz_min_epu32(0xFFFF, rank[i], own);
    width[i] = _mm512_sub_epi32(_mm512_maskz_max_epu32(0xFFFF, rank[i], own), lo[i]);
    start[i] = _mm512_set1_epi32(-1);
  }
  const __m512i column_bits = _mm512_set1_epi32(0x87), never = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  for (std::size_t step = 0; step < steps; ++step) {
    const __m512i w = _mm512_loadu_si512(words + step * kWide);
    const __m512i node = _mm512_loadu_si512(at + step * kWide);
    const __mmask16 tests = _mm512_cmpeq_epi32_mask(_mm512_and_si512(w, column_bits), code);
    const __m512i k = _mm512_mask_srli_epi32(never, tests, w, 24);
    for (std::size_t i = 0; i < kRepeats; ++i) {
      const __mmask16 leaves = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(k, lo[i]), width[i]);
      start[i] = _mm512_mask_min_epu32(start[i], leaves, start[i], node);
    }
  }
}

// For one tree, the shuffled rows whose path is the unshuffled one add that path's leaf value;
// the others are listed with the node where their path leaves it (leave_points), found from the
// base walks' notes (BaseWalks): their nodes, words and steps, group by group. Shuffled row
// (c * repeats + r) * count + p has rank shuffled[...] in column c, where row p's own rank is
// original[c * count + p]. Returns the length of the list, which is padded to a whole number of
// groups.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] std::size_t sort_out_walks(
    const std::uint32_t* path, const std::uint32_t* words, const std::uint32_t* steps, std::size_t max_steps,
    const double* leaf_values, const std::uint32_t* original, const std::uint32_t* shuffled, std::size_t count,
    std::size_t cols, std::size_t repeats, double* sums, std::uint32_t* list_rows, std::uint32_t* list_starts) {
  const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i none = _mm512_set1_epi32(-1);
  std::size_t listed = 0;
  // Column by column, and within a column the rows in walk order, so that the lanes of a listed
  // walk tend to take like paths.
  for (std::size_t c = 0; c < cols; ++c) {
    // The column as a node word holds it: f mod 8 in bits 0-2, f / 8 in bit 7.
    const __m512i code = _mm512_set1_epi32(static_cast<int>((c & 7) | (c >> 3) << 7));
    for (std::size_t p = 0, g = 0; p < count; p += kWide, ++g) {
      const auto lanes = static_cast<__mmask16>(count - p >= kWide ? 0xFFFF : (1u << (count - p)) - 1);
      const __m512i own = _mm512_maskz_loadu_epi32(lanes, original + c * count + p);
      const __m512d va = _mm512_loadu_pd(leaf_values + p), vb = _mm512_loadu_pd(leaf_values + p + 8);
      const std::uint32_t* at = path + g * max_steps * kWide;
      const std::uint32_t* word = words + g * max_steps * kWide;
      for (std::size_t r0 = 0; r0 < repeats; r0 += 4) {
        const std::size_t n_r = std::min<std::size_t>(4, repeats - r0);
        __m512i rank[4], start[4];
        for (std::size_t i = 0; i < 4; ++i)
          rank[i] = i < n_r ? _mm512_maskz_loadu_epi32(lanes, shuffled + (c * repeats + r0 + i) * count + p) : own;
        switch (n_r) {
          case 1: leave_points<1>(at, word, steps[g], code, own, rank, start); break;
          case 2: leave_points<2>(at, word, steps[g], code, own, rank, start); break;
          case 3: leave_points<3>(at, word, steps[g], code, own, rank, start); break;
          default: leave_points<4>(at, word, steps[g], code, own, rank, start); break;
        }
        for (std::size_t i = 0; i < n_r; ++i) {
          const std::size_t row = (c * repeats + r0 + i) * count + p;
          const auto walks = static_cast<__mmask16>(_mm512_mask_cmpneq_epi32_mask(lanes, start[i], none));
          const auto stays = static_cast<__mmask16>(lanes & ~walks);
          double* sum = sums + row;
          _mm512_mask_storeu_pd(sum, static_cast<__mmask8>(stays),
                                _mm512_add_pd(_mm512_maskz_loadu_pd(static_cast<__mmask8>(stays), sum), va));
          _mm512_mask_storeu_pd(sum + 8, static_cast<__mmask8>(stays >> 8),
                                _mm512_add_pd(_mm512_maskz_loadu_pd(static_cast<__mmask8>(stays >> 8), sum + 8), vb));
          _mm512_storeu_si512(list_rows + listed,
                              _mm512_maskz_compress_epi32(walks, _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(row)), iota)));
          _mm512_storeu_si512(list_starts + listed, _mm512_maskz_compress_epi32(walks, start[i]));
          listed += static_cast<std::size_t>(__builtin_popcount(walks));
        }
      }
    }
  }
  for (std::size_t i = listed; i % kWide != 0; ++i) {
    list_rows[i] = list_rows[i - 1];
    list_starts[i] = list_starts[i - 1];
  }
  return listed;
}

// The permutation pass with the vector walk: rows in blocks, each block's rows walked down
// every tree in groups of 16 unshuffled, then with each column shuffled in each repeat, walking
// only the rows that leave their unshuffled path. Each row's sums run over the trees in order,
// so they equal the portable pass's bit for bit whatever the blocks.
PermutedPredictions permuted_wide(const Forest& forest, const RankedForest& rf, const Matrix& x,
                                  std::span<const std::vector<std::size_t>> perms, unsigned threads,
                                  std::span<const std::size_t> order) {
  const std::size_t cols = x.cols, repeats = perms.size(), n_trees = forest.trees.size();
  const std::vector<std::uint8_t> ranks = rank_rows(rf, x);
  PermutedPredictions out;
  out.base.assign(x.rows, 0.0);
  out.shuffled.assign(cols * repeats, std::vector<double>(x.rows, 0.0));
  // Longer blocks leave fewer walks waiting at the end of each tree's list, up to 512 rows
  // (whose tables stay in the second-level cache); the blocks are a multiple of the threads.
  const std::size_t n_threads = core::resolve_threads(threads);
  const std::size_t per_thread = (x.rows + n_threads - 1) / n_threads;
  const std::size_t rounds = (per_thread + kMaxWideBlock - 1) / kMaxWideBlock;
  const std::size_t block = (x.rows + n_threads * rounds - 1) / (n_threads * rounds);
  const std::size_t block_rows = (block + kWide - 1) / kWide * kWide;
  const std::size_t blocks = (x.rows + block_rows - 1) / block_rows;
  const bool high = cols > 8;
  const std::size_t group_bytes = high ? 256 : 128;  // a group's ranks
  const std::size_t max_steps = *std::max_element(rf.steps.begin(), rf.steps.end());
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    const std::size_t begin = b * block_rows, end = std::min(x.rows, begin + block_rows);
    const std::size_t count = end - begin, groups = (count + kWide - 1) / kWide, walks = cols * repeats;
    // The ranks of group g (a short last group repeats its last row).
    std::vector<std::uint8_t> rows(groups * group_bytes, 0);
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t l = 0; l < kWide; ++l) {
        const std::size_t i = order[std::min(end - 1, begin + g * kWide + l)];
        for (std::size_t f = 0; f < cols; ++f) rows[g * group_bytes + (f >> 3) * 128 + l * 8 + (f & 7)] = ranks[i * cols + f];
      }
    // Shuffled row (c * repeats + r) * count + p is row p with column c shuffled in repeat r:
    // its ranks (columns 0-7 in codes[row], 8-15 in codes[n + row]), and the rank in column c
    // on its own.
    const std::size_t n = walks * count;
    std::vector<std::uint64_t> codes(high ? 2 * n : n, 0);
    std::vector<std::uint32_t> shuffled(n + kWide, 0), original(cols * count + kWide, 0);
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t p = 0; p < count; ++p) original[c * count + p] = ranks[order[begin + p] * cols + c];
    for (std::size_t c = 0; c < cols; ++c)
      for (std::size_t r = 0; r < repeats; ++r)
        for (std::size_t p = 0; p < count; ++p) {
          const std::size_t i = order[begin + p], row = (c * repeats + r) * count + p;
          const std::uint8_t rank = ranks[perms[r][i] * cols + c];
          auto* low = reinterpret_cast<std::uint8_t*>(&codes[row]);
          std::copy_n(&ranks[i * cols], std::min<std::size_t>(cols, 8), low);
          if (high) {
            auto* above = reinterpret_cast<std::uint8_t*>(&codes[n + row]);
            std::copy_n(&ranks[i * cols + 8], cols - 8, above);
            (c < 8 ? low[c] : above[c - 8]) = rank;
          } else {
            low[c] = rank;
          }
          shuffled[row] = rank;
        }
    std::vector<double> base_sums(groups * kWide, 0.0), sums(n + kWide, 0.0);
    std::vector<double> leaf_values(groups * kWide);
    std::vector<std::uint32_t> list_rows(n + kWide), list_starts(n + kWide);
    std::vector<std::uint32_t> path(groups * max_steps * kWide), words(groups * max_steps * kWide), steps(groups);
    for (std::size_t t = 0; t < n_trees; ++t) {
      const std::uint32_t* nodes = &rf.nodes[rf.offset[t]];
      const double* values = &rf.values[rf.offset[t]];
      BaseWalks base{rows.data(), values, base_sums.data(), leaf_values.data(), path.data(), words.data(), steps.data(),
                     rf.steps[t], groups, high};
      if (high)
        run_wide<true>(nodes, base);
      else
        run_wide<false>(nodes, base);
      const std::size_t listed =
          sort_out_walks(path.data(), words.data(), steps.data(), rf.steps[t], leaf_values.data(), original.data(),
                         shuffled.data(), count, cols, repeats, sums.data(), list_rows.data(), list_starts.data());
      ShuffledWalks walk{list_rows.data(), list_starts.data(), codes.data(), high ? &codes[n] : nullptr, values,
                         sums.data(), listed};
      if (high)
        run_wide<true>(nodes, walk);
      else
        run_wide<false>(nodes, walk);
    }
    const double trees = static_cast<double>(n_trees);
    for (std::size_t p = 0; p < count; ++p) {
      const std::size_t i = order[begin + p];
      out.base[i] = base_sums[p] / trees;
      for (std::size_t w = 0; w < walks; ++w) out.shuffled[w][i] = sums[w * count + p] / trees;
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
    const RankedForest ranked = rank_forest(forest, x);
    if (ranked.fits) return permuted_wide(forest, ranked, x, perms, threads, order);
  }
#endif
  return permuted_portable(forest, x, perms, threads, order);
}

}  // namespace hv::ml
