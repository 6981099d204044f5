#include "ml/forest.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/cpu_features.hpp"
#include "core/parallel.hpp"
#include "ml/rng.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hv::ml {

namespace {

// Values closer than this are treated as equal: no threshold is placed between them.
constexpr double kFeatureThreshold = 1e-7;

// Slack after the list buffers: the wide partition stores whole vectors of 16 ids.
constexpr std::size_t kSlack = 16;

// Moves the ids of [in, stop) to out (the left ones) and spill (the right ones), in order. Every
// id is written to both sides and only the side it belongs to moves on, so the loop has no branch
// on the data. Returns the end of the left ids; spill is left at the end of the right ones.
inline std::uint32_t* scatter_ids(const std::uint32_t* in, const std::uint32_t* stop, const unsigned char* goes_left,
                                  std::uint32_t* out, std::uint32_t*& spill) {
  for (; in != stop; ++in) {
    const std::uint32_t s = *in;
    const std::size_t left = goes_left[s];
    *out = s;
    *spill = s;
    out += left;
    spill += 1 - left;
  }
  return out;
}

// Stable partition of ids[0, n) by goes_left[id]: the ids going left stay in place in order,
// those going right follow them in order. Returns the end of the left ids. `spill` holds the
// right ids meanwhile and has room for n + kSlack of them.
std::uint32_t* partition_portable(std::uint32_t* ids, std::size_t n, const unsigned char* goes_left,
                                  std::uint32_t* spill) {
  std::uint32_t* const spill_start = spill;
  std::uint32_t* const out = scatter_ids(ids, ids + n, goes_left, ids, spill);
  std::copy(spill_start, spill, out);
  return out;
}

#if defined(__x86_64__)
// The same partition 16 ids at a time: the flags are gathered (4 bytes from each id's flag, of
// which the low one counts, so goes_left has 3 bytes of slack), each side is packed in a
// register and stored whole. The store of the left ids reaches at most to the end of the ids
// already loaded, so it never overwrites one still to be read.
[[gnu::target("avx512f,popcnt")]] std::uint32_t* partition_wide(std::uint32_t* ids, std::size_t n,
                                                                const unsigned char* goes_left,
                                                                std::uint32_t* spill) {
  std::uint32_t* out = ids;
  std::uint32_t* const spill_start = spill;
  const std::uint32_t* in = ids;
  const std::uint32_t* const stop = ids + n;
  const __m512i low = _mm512_set1_epi32(0xFF);
  for (; stop - in >= 16; in += 16) {
    const __m512i v = _mm512_loadu_si512(in);
    const __m512i flags = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, v, goes_left, 1);
    const __mmask16 left = _mm512_test_epi32_mask(flags, low);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(left, v));
    _mm512_storeu_si512(spill, _mm512_maskz_compress_epi32(static_cast<__mmask16>(~left), v));
    const int k = __builtin_popcount(left);
    out += k;
    spill += 16 - k;
  }
  out = scatter_ids(in, stop, goes_left, out, spill);
  std::copy(spill_start, spill, out);
  return out;
}
#endif

// The sample ids of rows[0, n) in order, leaving out the rows not sampled (kNotSampled).
constexpr std::uint32_t kNotSampled = std::numeric_limits<std::uint32_t>::max();

void filter_portable(const std::uint32_t* rows, std::size_t n, const std::uint32_t* sample_of,
                     std::uint32_t* out) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t s = sample_of[rows[i]];
    out[k] = s;
    k += s != kNotSampled;
  }
}

#if defined(__x86_64__)
// The same 16 rows at a time, their sample ids gathered, packed and stored whole: `out` needs
// kSlack spare slots after the last sampled id.
[[gnu::target("avx512f,popcnt")]] void filter_wide(const std::uint32_t* rows, std::size_t n,
                                                   const std::uint32_t* sample_of, std::uint32_t* out) {
  std::size_t i = 0;
  const __m512i none = _mm512_set1_epi32(-1);
  for (; i + 16 <= n; i += 16) {
    const __m512i r = _mm512_loadu_si512(rows + i);
    const __m512i s = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, r, sample_of, 4);
    const __mmask16 kept = _mm512_cmpneq_epi32_mask(s, none);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(kept, s));
    out += __builtin_popcount(kept);
  }
  filter_portable(rows + i, n - i, sample_of, out);
}
#endif

std::atomic<bool> portable_forced{false};

using PartitionFn = std::uint32_t* (*)(std::uint32_t*, std::size_t, const unsigned char*, std::uint32_t*);

bool wide_available() { return core::cpu_has_avx512f(); }

using FilterFn = void (*)(const std::uint32_t*, std::size_t, const std::uint32_t*, std::uint32_t*);

// The vector gathers take signed 32-bit indices.
bool wide_fits(std::size_t ids) {
  return ids <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

FilterFn filter_kernel(std::size_t rows) {
#if defined(__x86_64__)
  if (wide_available() && !portable_forced && wide_fits(rows)) return filter_wide;
#endif
  return filter_portable;
}

PartitionFn partition_kernel(std::size_t ids) {
#if defined(__x86_64__)
  if (wide_available() && !portable_forced && wide_fits(ids)) return partition_wide;
#endif
  return partition_portable;
}

// The rows of x sorted by each column, ties in row order: computed once for the forest, so
// that each tree only has to filter it down to the rows of its sample.
std::vector<std::uint32_t> column_orders(const Matrix& x) {
  std::vector<std::uint32_t> orders(x.cols * x.rows);
  std::vector<double> col(x.rows);
  for (std::size_t f = 0; f < x.cols; ++f) {
    for (std::size_t r = 0; r < x.rows; ++r) col[r] = x(r, f);
    std::uint32_t* ord = &orders[f * x.rows];
    std::iota(ord, ord + x.rows, 0u);
    std::stable_sort(ord, ord + x.rows, [&col](std::uint32_t a, std::uint32_t b) { return col[a] < col[b]; });
  }
  return orders;
}

// One tree's training data: the distinct rows of its bootstrap sample, stored by column, with
// their draw counts as weights. Every column keeps the sample ids sorted by its values (ties in
// sample order, which is row order); a node owns the same range [start, end) of every list.
class TreeBuilder {
public:
  // `sample_of[row]` is the row's sample id, or kNotSampled; `orders` comes from column_orders.
  TreeBuilder(const Matrix& x, std::span<const double> y, std::span<const std::size_t> rows,
              std::span<const std::uint32_t> counts, std::span<const std::uint32_t> sample_of,
              std::span<const std::uint32_t> orders, int min_leaf, std::size_t n_try, Rng& rng)
      : d_(x.cols), m_(rows.size()), min_leaf_(static_cast<std::size_t>(min_leaf)), n_try_(n_try),
        rng_(rng), xs_(d_ * m_), ys_(m_), counts_(counts.begin(), counts.end()), wys_(m_), order_(d_ * m_ + kSlack),
        goes_left_(m_ + 3), scratch_(m_ + kSlack), features_(d_), partition_(partition_kernel(m_)) {
    for (std::size_t s = 0; s < m_; ++s) {
      ys_[s] = y[rows[s]];
      wys_[s] = static_cast<double>(counts_[s]) * ys_[s];
      for (std::size_t f = 0; f < d_; ++f) xs_[f * m_ + s] = x(rows[s], f);
    }
    // Every id is written and only a sampled one kept: a write past the last sampled id lands
    // on the next column's first slots (written after) or on the spare slots.
    const FilterFn filter = filter_kernel(x.rows);
    for (std::size_t f = 0; f < d_; ++f) filter(&orders[f * x.rows], x.rows, sample_of.data(), &order_[f * m_]);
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
    // Weights are draw counts: summed as integers they are exact, as their double sums were.
    std::uint64_t count = 0;
    double sum = 0.0;
    double y_min = std::numeric_limits<double>::infinity(), y_max = -y_min;
    for (std::size_t i = 0; i < end - start; ++i) {
      const std::uint32_t s = ids[i];
      count += counts_[s];
      sum += wys_[s];
      y_min = std::min(y_min, ys_[s]);
      y_max = std::max(y_max, ys_[s]);
    }
    const double w = static_cast<double>(count);
    node.value = sum / w;
    const std::size_t n = end - start;
    if (leaf_by_size(n) || y_max <= y_min) return {};

    Split best;
    double best_proxy = -std::numeric_limits<double>::infinity();
    std::size_t tried = 0;
    // Split positions leave at least min_leaf rows on either side.
    const std::size_t first = start + std::max<std::size_t>(min_leaf_, 1), last = end - min_leaf_;
    // Columns are drawn without replacement until n_try non-constant ones have been searched.
    for (std::size_t i = 0; i < d_ && tried < n_try_; ++i) {
      std::swap(features_[i], features_[i + rng_.below(d_ - i)]);
      const std::size_t f = features_[i];
      const std::uint32_t* ord = &order_[f * m_];
      const double* col = &xs_[f * m_];
      if (col[ord[end - 1]] <= col[ord[start]] + kFeatureThreshold) continue;
      ++tried;
      std::uint64_t count_left = 0;
      double sl = 0.0;
      for (std::size_t pos = start + 1; pos < first; ++pos) {
        const std::uint32_t s = ord[pos - 1];
        count_left += counts_[s];
        sl += wys_[s];
      }
      // The row before the split position and its value, carried from one position to the next.
      std::uint32_t s = ord[first - 1];
      double lo = col[s];
      for (std::size_t pos = first; pos <= last; ++pos, lo = col[s]) {
        count_left += counts_[s];
        sl += wys_[s];
        s = ord[pos];
        const double hi = col[s];
        if (hi <= lo + kFeatureThreshold) continue;
        const double wl = static_cast<double>(count_left);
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

  // A node this small is a leaf, whatever its rows: grow() reads only the first list for it.
  bool leaf_by_size(std::size_t n) const { return n < 2 || n < 2 * min_leaf_; }

  // Splits [start, end) of every sorted list into the rows going left, then those going right,
  // keeping each side in sorted order. When both children are leaves by size, only the first
  // list is needed.
  void partition(std::size_t feature, std::size_t start, std::size_t pos, std::size_t end) {
    const std::uint32_t* split_ord = &order_[feature * m_];
    unsigned char* goes_left = goes_left_.data();
    for (std::size_t i = start; i < pos; ++i) goes_left[split_ord[i]] = 1;
    for (std::size_t i = pos; i < end; ++i) goes_left[split_ord[i]] = 0;
    const std::size_t lists = leaf_by_size(pos - start) && leaf_by_size(end - pos) ? 1 : d_;
    std::uint32_t* const scratch = scratch_.data();
    for (std::size_t f = 0; f < lists; ++f) {
      if (f == feature) continue;
      std::uint32_t* out = &order_[f * m_ + start];
      // A column constant in this node is constant in every node below it, where grow() skips
      // it whatever the order of its list; only the first list, which grow() sums over, must
      // stay in order.
      const double* col = &xs_[f * m_];
      if (f != 0 && col[out[end - start - 1]] <= col[out[0]] + kFeatureThreshold) continue;
      partition_(out, end - start, goes_left, scratch);
    }
  }

  std::size_t d_, m_, min_leaf_, n_try_;
  Rng& rng_;
  std::vector<double> xs_, ys_;
  std::vector<std::uint32_t> counts_;
  std::vector<double> wys_;  // count times target
  std::vector<std::uint32_t> order_;
  std::vector<unsigned char> goes_left_;
  std::vector<std::uint32_t> scratch_;
  std::vector<std::size_t> features_;
  PartitionFn partition_;
};

}  // namespace

bool forest_uses_wide_vectors() { return wide_available() && !portable_forced; }
void forest_force_portable(bool on) { portable_forced = on; }

Forest fit_forest(const Matrix& x, std::span<const double> y, const ForestOptions& options) {
  if (x.rows == 0 || x.cols == 0) throw std::invalid_argument("fit_forest: empty data");
  if (y.size() != x.rows) throw std::invalid_argument("fit_forest: target length differs");
  if (x.rows >= std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("fit_forest: too many rows");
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
  const std::vector<std::uint32_t> orders = column_orders(x);
  Forest forest;
  forest.n_features = x.cols;
  forest.trees.resize(static_cast<std::size_t>(options.n_estimators));
  core::parallel_for(forest.trees.size(), options.threads, [&](std::size_t t) {
    Rng rng(options.random_state, t);
    std::vector<std::size_t> rows;
    std::vector<std::uint32_t> weights;
    std::vector<std::uint32_t> sample_of(n, kNotSampled);
    if (options.bootstrap) {
      std::vector<std::uint32_t> counts(n, 0);
      for (std::size_t i = 0; i < draws; ++i) ++counts[rng.below(n)];
      for (std::size_t i = 0; i < n; ++i)
        if (counts[i] > 0) {
          sample_of[i] = static_cast<std::uint32_t>(rows.size());
          rows.push_back(i);
          weights.push_back(counts[i]);
        }
    } else {
      rows.resize(n);
      std::iota(rows.begin(), rows.end(), std::size_t{0});
      std::iota(sample_of.begin(), sample_of.end(), 0u);
      weights.assign(n, 1);
    }
    TreeBuilder builder(x, y, rows, weights, sample_of, orders, options.min_samples_leaf, n_try, rng);
    forest.trees[t] = builder.build();
  });
  return forest;
}

}  // namespace hv::ml
