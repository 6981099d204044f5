#include "ml/forest.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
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

// A sorted list's entry holds a sample id in its low bits (under the mask) and, above them, the
// rank of the sample's value in the column (see ColumnOrders), so that the split search can
// tell a change of value from the entries alone.

// Moves the entries of [in, stop) to out (the left ones) and spill (the right ones), in order.
// Every entry is written to both sides and only the side it belongs to moves on, so the loop has
// no branch on the data. Returns the end of the left entries; spill is left at the end of the
// right ones.
inline std::uint32_t* scatter_ids(const std::uint32_t* in, const std::uint32_t* stop, const unsigned char* goes_left,
                                  std::uint32_t id_mask, std::uint32_t* out, std::uint32_t*& spill) {
  for (; in != stop; ++in) {
    const std::uint32_t s = *in;
    const std::size_t left = goes_left[s & id_mask];
    *out = s;
    *spill = s;
    out += left;
    spill += 1 - left;
  }
  return out;
}

// Stable partition of ids[0, n) by goes_left[id & id_mask]: the entries going left stay in place
// in order, those going right follow them in order. Returns the end of the left entries. `spill`
// holds the right entries meanwhile and has room for n + kSlack of them.
std::uint32_t* partition_portable(std::uint32_t* ids, std::size_t n, const unsigned char* goes_left,
                                  std::uint32_t id_mask, std::uint32_t* spill) {
  std::uint32_t* const spill_start = spill;
  std::uint32_t* const out = scatter_ids(ids, ids + n, goes_left, id_mask, ids, spill);
  std::copy(spill_start, spill, out);
  return out;
}

#if defined(__x86_64__)
// A gather merges into its destination register, so it waits for whatever last wrote that
// register; with the source hidden from the compiler, each gather gets a freshly zeroed one
// and does not wait for the previous iteration's work.
template <int kScale>
[[gnu::target("avx512f")]] inline __m512i gather_epi32(__m512i index, const void* base) {
  __m512i fresh = _mm512_setzero_si512();
  asm volatile("" : "+v"(fresh));
  return _mm512_mask_i32gather_epi32(fresh, 0xFFFF, index, base, kScale);
}

// Packs the entries v going left (the bits of `left`) at out and the others at spill, storing
// 16 entries on each side, and moves both on.
[[gnu::target("avx512f,popcnt")]] inline void split16(__m512i v, __mmask16 left, std::uint32_t*& out,
                                                    std::uint32_t*& spill) {
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(left, v));
  _mm512_storeu_si512(spill, _mm512_maskz_compress_epi32(static_cast<__mmask16>(~left), v));
  const int k = __builtin_popcount(left);
  out += k;
  spill += 16 - k;
}

// Copies [from, to) to out, 16 entries at a time; the last store is masked, since out is
// followed by entries still in use.
[[gnu::target("avx512f")]] inline void copy_back(const std::uint32_t* from, const std::uint32_t* to, std::uint32_t* out) {
  for (; to - from >= 16; from += 16, out += 16) _mm512_storeu_si512(out, _mm512_loadu_si512(from));
  const auto rest = static_cast<__mmask16>((1u << (to - from)) - 1);
  _mm512_mask_storeu_epi32(out, rest, _mm512_maskz_loadu_epi32(rest, from));
}

// The same partition 16 ids at a time: the flags are gathered (4 bytes from each id's flag, of
// which the low one counts, so goes_left has 3 bytes of slack), each side is packed in a
// register and stored whole. The store of the left ids reaches at most to the end of the ids
// already loaded, so it never overwrites one still to be read.
[[gnu::target("avx512f,popcnt")]] std::uint32_t* partition_wide(std::uint32_t* ids, std::size_t n,
                                                                const unsigned char* goes_left,
                                                                std::uint32_t id_mask, std::uint32_t* spill) {
  std::uint32_t* out = ids;
  std::uint32_t* const spill_start = spill;
  const std::uint32_t* in = ids;
  const std::uint32_t* const stop = ids + n;
  const __m512i low = _mm512_set1_epi32(0xFF);
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(id_mask));
  for (; stop - in >= 16; in += 16) {
    const __m512i v = _mm512_loadu_si512(in);
    const __m512i flags = gather_epi32<1>(_mm512_and_si512(v, mask), goes_left);
    split16(v, _mm512_test_epi32_mask(flags, low), out, spill);
  }
  out = scatter_ids(in, stop, goes_left, id_mask, out, spill);
  copy_back(spill_start, spill, out);
  return out;
}

// Sample ids below this are looked up in a bit table held in six registers.
constexpr std::size_t kBitTableIds = 3072;

// Bit s of table[s / 32] is goes_left[s], for s below m (at most kBitTableIds); goes_left is
// readable up to the next multiple of 64 above m. The words above are left as they were.
[[gnu::target("avx512f,avx512bw")]] void bit_table(const unsigned char* goes_left, std::size_t m,
                                                   std::uint32_t* table) {
  const __m512i one = _mm512_set1_epi8(1);
  for (std::size_t i = 0; i * 64 < m; ++i) {
    const std::uint64_t bits = _mm512_test_epi8_mask(_mm512_loadu_si512(goes_left + i * 64), one);
    std::memcpy(table + 2 * i, &bits, sizeof bits);
  }
}

// partition_wide with the flags looked up in the bit table (from bit_table) instead of gathered:
// each id's word is picked from the six registers by two-table permutes, then its bit.
[[gnu::target("avx512f,popcnt")]] std::uint32_t* partition_bits(std::uint32_t* ids, std::size_t n,
                                                                const std::uint32_t* table,
                                                                const unsigned char* goes_left,
                                                                std::uint32_t id_mask, std::uint32_t* spill) {
  std::uint32_t* out = ids;
  std::uint32_t* const spill_start = spill;
  const std::uint32_t* in = ids;
  const std::uint32_t* const stop = ids + n;
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 16);
  const __m512i t2 = _mm512_loadu_si512(table + 32), t3 = _mm512_loadu_si512(table + 48);
  const __m512i t4 = _mm512_loadu_si512(table + 64), t5 = _mm512_loadu_si512(table + 80);
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(id_mask));
  const __m512i low5 = _mm512_set1_epi32(31), one = _mm512_set1_epi32(1);
  const __m512i second = _mm512_set1_epi32(32), third = _mm512_set1_epi32(64);
  for (; stop - in >= 16; in += 16) {
    const __m512i v = _mm512_loadu_si512(in);
    const __m512i id = _mm512_and_si512(v, mask);
    const __m512i word = _mm512_maskz_srli_epi32(0xFFFF, id, 5);
    __m512i w = _mm512_permutex2var_epi32(t0, word, t1);
    w = _mm512_mask_mov_epi32(w, _mm512_cmpge_epu32_mask(word, second), _mm512_permutex2var_epi32(t2, word, t3));
    w = _mm512_mask_mov_epi32(w, _mm512_cmpge_epu32_mask(word, third), _mm512_permutex2var_epi32(t4, word, t5));
    const __m512i bit = _mm512_maskz_srlv_epi32(0xFFFF, w, _mm512_and_si512(id, low5));
    split16(v, _mm512_test_epi32_mask(bit, one), out, spill);
  }
  out = scatter_ids(in, stop, goes_left, id_mask, out, spill);
  copy_back(spill_start, spill, out);
  return out;
}
#endif

// The entries of rows[0, n) in order, each its sample id with ranks[i] above it, leaving out the
// rows not sampled (kNotSampled).
constexpr std::uint32_t kNotSampled = std::numeric_limits<std::uint32_t>::max();

void filter_portable(const std::uint32_t* rows, const std::uint32_t* ranks, std::size_t n,
                     const std::uint32_t* sample_of, std::uint32_t* out) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t s = sample_of[rows[i]];
    out[k] = s | ranks[i];
    k += s != kNotSampled;
  }
}

#if defined(__x86_64__)
// The same 16 rows at a time, their sample ids gathered, packed and stored whole: `out` needs
// kSlack spare slots after the last sampled id.
[[gnu::target("avx512f,popcnt")]] void filter_wide(const std::uint32_t* rows, const std::uint32_t* ranks,
                                                   std::size_t n, const std::uint32_t* sample_of,
                                                   std::uint32_t* out) {
  std::size_t i = 0;
  const __m512i none = _mm512_set1_epi32(-1);
  for (; i + 16 <= n; i += 16) {
    const __m512i r = _mm512_loadu_si512(rows + i);
    const __m512i s = gather_epi32<4>(r, sample_of);
    const __mmask16 kept = _mm512_cmpneq_epi32_mask(s, none);
    const __m512i entry = _mm512_or_si512(s, _mm512_loadu_si512(ranks + i));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(kept, entry));
    out += __builtin_popcount(kept);
  }
  filter_portable(rows + i, ranks + i, n - i, sample_of, out);
}
#endif

std::atomic<bool> portable_forced{false};

using PartitionFn = std::uint32_t* (*)(std::uint32_t*, std::size_t, const unsigned char*, std::uint32_t,
                                       std::uint32_t*);

bool wide_available() { return core::cpu_has_avx512f(); }

using FilterFn = void (*)(const std::uint32_t*, const std::uint32_t*, std::size_t, const std::uint32_t*,
                         std::uint32_t*);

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

// Whether the partition can look its flags up in a bit table of kBitTableIds bits.
bool bit_table_fits(std::size_t ids) {
#if defined(__x86_64__)
  return wide_available() && core::cpu_has_avx512bw() && !portable_forced && ids <= kBitTableIds;
#else
  return false;
#endif
}

// Nodes with fewer ids split their lists with the partition kernel, without a bit table.
constexpr std::size_t kTableFrom = 32;

PartitionFn partition_kernel(std::size_t ids) {
#if defined(__x86_64__)
  if (wide_available() && !portable_forced && wide_fits(ids)) return partition_wide;
#endif
  return partition_portable;
}

// The rows of x sorted by each column, ties in row order: computed once for the forest, so
// that each tree only has to filter it down to the rows of its sample. Beside each sorted row,
// the rank of its value among the column's distinct values, shifted above the sample ids, for
// the columns whose distinct values all lie further apart than kFeatureThreshold: there two
// neighbours in any node's list are tied exactly when their ranks are equal. Other columns (and
// those with too many values for the bits left) get rank 0 and are compared by value.
struct ColumnOrders {
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> ranks;
  std::vector<unsigned char> by_rank;
  std::vector<std::vector<double>> values;  // a column compared by rank: its values by rank
};

ColumnOrders column_orders(const Matrix& x, unsigned id_bits) {
  ColumnOrders o{std::vector<std::uint32_t>(x.cols * x.rows), std::vector<std::uint32_t>(x.cols * x.rows, 0),
                 std::vector<unsigned char>(x.cols, 0), std::vector<std::vector<double>>(x.cols)};
  const std::uint64_t rank_limit = std::uint64_t{1} << (32 - id_bits);
  std::vector<double> col(x.rows);
  for (std::size_t f = 0; f < x.cols; ++f) {
    for (std::size_t r = 0; r < x.rows; ++r) col[r] = x(r, f);
    std::uint32_t* ord = &o.rows[f * x.rows];
    std::iota(ord, ord + x.rows, 0u);
    std::stable_sort(ord, ord + x.rows, [&col](std::uint32_t a, std::uint32_t b) { return col[a] < col[b]; });
    std::uint32_t* ranks = &o.ranks[f * x.rows];
    std::vector<double>& values = o.values[f];
    values.push_back(col[ord[0]]);
    bool apart = true;
    for (std::size_t i = 1; i < x.rows && apart; ++i) {
      const double lo = col[ord[i - 1]], hi = col[ord[i]];
      if (lo < hi) {
        apart = !(hi <= lo + kFeatureThreshold);
        values.push_back(hi);
      }
      // A rank stands for one value: a column holding both -0 and +0 is compared by value.
      apart = apart && !(lo == hi && std::signbit(lo) != std::signbit(hi));
      ranks[i] = static_cast<std::uint32_t>((values.size() - 1) << id_bits);
    }
    o.by_rank[f] = apart && values.size() <= rank_limit;
    if (!o.by_rank[f]) {
      std::fill(ranks, ranks + x.rows, 0u);
      values.clear();
    }
  }
  return o;
}

// One tree's training data: the distinct rows of its bootstrap sample, with their draw counts
// as weights (values of the columns compared by value copied by column). Every column keeps the sample ids sorted by its values (ties in
// sample order, which is row order); a node owns the same range [start, end) of every list.
// One tree's bootstrap sample: the distinct rows drawn (in row order; a row's place is its sample
// id), their draw counts, and the forest's sorted lists filtered down to them, column after
// column, with kSlack spare slots.
struct TreeSample {
  std::vector<std::size_t> rows;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint32_t> lists;
};

TreeSample draw_sample(const Matrix& x, const ColumnOrders& orders, bool bootstrap, std::size_t draws, Rng& rng) {
  const std::size_t n = x.rows;
  TreeSample sample;
  std::vector<std::uint32_t> sample_of(n, kNotSampled);
  if (bootstrap) {
    std::vector<std::uint32_t> counts(n, 0);
    for (std::size_t i = 0; i < draws; ++i) ++counts[rng.below(n)];
    for (std::size_t i = 0; i < n; ++i)
      if (counts[i] > 0) {
        sample_of[i] = static_cast<std::uint32_t>(sample.rows.size());
        sample.rows.push_back(i);
        sample.counts.push_back(counts[i]);
      }
  } else {
    sample.rows.resize(n);
    std::iota(sample.rows.begin(), sample.rows.end(), std::size_t{0});
    std::iota(sample_of.begin(), sample_of.end(), 0u);
    sample.counts.assign(n, 1);
  }
  // Every id is written and only a sampled one kept: a write past the last sampled id lands on
  // the next column's first slots (written after) or on the spare slots.
  const std::size_t m = sample.rows.size();
  sample.lists.resize(x.cols * m + kSlack);
  const FilterFn filter = filter_kernel(n);
  for (std::size_t f = 0; f < x.cols; ++f)
    filter(&orders.rows[f * n], &orders.ranks[f * n], n, sample_of.data(), &sample.lists[f * m]);
  return sample;
}

class TreeBuilder {
public:
  // `lists` are the sample's (see TreeSample); `orders` comes from column_orders, with ranks
  // above `id_bits` bits.
  TreeBuilder(const Matrix& x, std::span<const double> y, const TreeSample& sample, std::vector<std::uint32_t> lists,
              const ColumnOrders& orders, unsigned id_bits, int min_leaf, std::size_t n_try, Rng& rng)
      : d_(x.cols), m_(sample.rows.size()), min_leaf_(static_cast<std::size_t>(min_leaf)), n_try_(n_try),
        id_bits_(id_bits), id_mask_(static_cast<std::uint32_t>((std::uint64_t{1} << id_bits) - 1)), rng_(rng),
        by_rank_(orders.by_rank), values_(orders.values),
        xs_(std::count(by_rank_.begin(), by_rank_.end(), 0) > 0 ? d_ * m_ : 0), ys_(m_),
        counts_(sample.counts), wys_(m_), order_(std::move(lists)), goes_left_((m_ + 3 + 63) / 64 * 64), scratch_(m_ + kSlack), features_(d_),
        partition_(partition_kernel(m_)), bit_table_(bit_table_fits(m_)) {
    for (std::size_t s = 0; s < m_; ++s) {
      const std::size_t row = sample.rows[s];
      ys_[s] = y[row];
      wys_[s] = static_cast<double>(counts_[s]) * ys_[s];
      if (!xs_.empty())
        for (std::size_t f = 0; f < d_; ++f) xs_[f * m_ + s] = x(row, f);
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
    // Weights are draw counts: summed as integers they are exact, as their double sums were.
    std::uint64_t count = 0;
    double sum = 0.0;
    for (std::size_t i = 0; i < end - start; ++i) {
      const std::uint32_t s = ids[i] & id_mask_;
      count += counts_[s];
      sum += wys_[s];
    }
    const double w = static_cast<double>(count);
    node.value = sum / w;
    const std::size_t n = end - start;
    if (leaf_by_size(n) || same_target(ids, n)) return {};

    Split best;
    double best_proxy = -std::numeric_limits<double>::infinity();
    std::size_t tried = 0;
    // Columns are drawn without replacement until n_try non-constant ones have been searched.
    for (std::size_t i = 0; i < d_ && tried < n_try_; ++i) {
      std::swap(features_[i], features_[i + rng_.below(d_ - i)]);
      const std::size_t f = features_[i];
      if (constant(f, start, end)) continue;
      ++tried;
      if (by_rank_[f])
        search<true>(f, start, end, w, sum, best, best_proxy);
      else
        search<false>(f, start, end, w, sum, best, best_proxy);
    }
    if (best.feature >= 0) {
      // The threshold lies between the values either side of the split position.
      const std::size_t f = static_cast<std::size_t>(best.feature);
      const double a = value(f, order_[f * m_ + best.pos - 1]), b = value(f, order_[f * m_ + best.pos]);
      best.threshold = a / 2.0 + b / 2.0;
      if (best.threshold >= b || !std::isfinite(best.threshold)) best.threshold = a;
    }
    return best;
  }

  // Whether the n rows of the entries share one target value (a node with nothing to split).
  // With varied targets this stops at the first rows.
  bool same_target(const std::uint32_t* ids, std::size_t n) const {
    const double y = ys_[ids[0] & id_mask_];
    for (std::size_t i = 1; i < n; ++i)
      if (ys_[ids[i] & id_mask_] != y) return false;
    return true;
  }

  // Column f's value in the row of a list entry.
  double value(std::size_t f, std::uint32_t entry) const {
    return by_rank_[f] ? values_[f][entry >> id_bits_] : xs_[f * m_ + (entry & id_mask_)];
  }

  // Whether column f is constant over the node's rows (its extremes no further apart than
  // kFeatureThreshold); a node's list need not be in order for this.
  bool constant(std::size_t f, std::size_t start, std::size_t end) const {
    const std::uint32_t first = order_[f * m_ + start], last = order_[f * m_ + end - 1];
    if (by_rank_[f]) return (first ^ last) >> id_bits_ == 0;
    const double* col = &xs_[f * m_];
    return col[last & id_mask_] <= col[first & id_mask_] + kFeatureThreshold;
  }

  // Searches the split positions of [start, end) by column f, in order, for a proxy above
  // best_proxy. kByRank: neighbours are tied when their ranks are equal (see ColumnOrders).
  template <bool kByRank>
  void search(std::size_t f, std::size_t start, std::size_t end, double w, double sum, Split& best,
              double& best_proxy) const {
    const std::uint32_t* ord = &order_[f * m_];
    const double* col = &xs_[f * m_];
    // Split positions leave at least min_leaf rows on either side.
    const std::size_t first = start + std::max<std::size_t>(min_leaf_, 1), last = end - min_leaf_;
    std::uint64_t count_left = 0;
    double sl = 0.0;
    for (std::size_t pos = start + 1; pos < first; ++pos) {
      const std::uint32_t s = ord[pos - 1] & id_mask_;
      count_left += counts_[s];
      sl += wys_[s];
    }
    // The entry before the split position and its value, carried from one position to the next.
    std::uint32_t prev = ord[first - 1];
    double lo = kByRank ? 0.0 : col[prev & id_mask_];
    for (std::size_t pos = first; pos <= last; ++pos) {
      const std::uint32_t s = prev & id_mask_, next = ord[pos];
      count_left += counts_[s];
      sl += wys_[s];
      const std::uint32_t before = prev;
      prev = next;
      if constexpr (kByRank) {
        if ((next ^ before) >> id_bits_ == 0) continue;
      } else {
        const double hi = col[next & id_mask_];
        const bool tied = hi <= lo + kFeatureThreshold;
        lo = hi;
        if (tied) continue;
      }
      const double wl = static_cast<double>(count_left);
      const double wr = w - wl, sr = sum - sl;
      // Maximising this proxy minimises the children's weighted squared error.
      const double proxy = sl * sl / wl + sr * sr / wr;
      if (proxy > best_proxy) {
        best_proxy = proxy;
        best.feature = static_cast<int>(f);
        best.pos = pos;
      }
    }
  }

  // A node this small is a leaf, whatever its rows: grow() reads only the first list for it.
  bool leaf_by_size(std::size_t n) const { return n < 2 || n < 2 * min_leaf_; }

  // Splits [start, end) of every sorted list into the rows going left, then those going right,
  // keeping each side in sorted order. When both children are leaves by size, only the first
  // list is needed.
  void partition(std::size_t feature, std::size_t start, std::size_t pos, std::size_t end) {
    const std::uint32_t* split_ord = &order_[feature * m_];
    unsigned char* goes_left = goes_left_.data();
    for (std::size_t i = start; i < pos; ++i) goes_left[split_ord[i] & id_mask_] = 1;
    for (std::size_t i = pos; i < end; ++i) goes_left[split_ord[i] & id_mask_] = 0;
    const std::size_t lists = leaf_by_size(pos - start) && leaf_by_size(end - pos) ? 1 : d_;
    std::uint32_t* const scratch = scratch_.data();
    // The bit table pays for itself when there are enough ids to look up.
    const bool use_table = bit_table_ && lists > 1 && end - start >= kTableFrom;
#if defined(__x86_64__)
    if (use_table) bit_table(goes_left, m_, table_);
#endif
    for (std::size_t f = 0; f < lists; ++f) {
      if (f == feature) continue;
      std::uint32_t* out = &order_[f * m_ + start];
      // A column constant in this node is constant in every node below it, where grow() skips
      // it whatever the order of its list; only the first list, which grow() sums over, must
      // stay in order.
      if (f != 0 && constant(f, start, end)) continue;
#if defined(__x86_64__)
      if (use_table) {
        partition_bits(out, end - start, table_, goes_left, id_mask_, scratch);
        continue;
      }
#endif
      partition_(out, end - start, goes_left, id_mask_, scratch);
    }
  }

  std::size_t d_, m_, min_leaf_, n_try_;
  unsigned id_bits_;
  std::uint32_t id_mask_;
  Rng& rng_;
  const std::vector<unsigned char>& by_rank_;
  const std::vector<std::vector<double>>& values_;
  std::vector<double> xs_;  // by column; only when a column is compared by value
  std::vector<double> ys_;
  std::vector<std::uint32_t> counts_;
  std::vector<double> wys_;  // count times target
  std::vector<std::uint32_t> order_;
  std::vector<unsigned char> goes_left_;
  std::vector<std::uint32_t> scratch_;
  std::vector<std::size_t> features_;
  PartitionFn partition_;
  bool bit_table_;
  alignas(64) std::uint32_t table_[96] = {};
};

}  // namespace

bool forest_uses_wide_vectors() { return wide_available() && !portable_forced; }
void forest_force_portable(bool on) { portable_forced = on; }

std::vector<Forest> fit_forests(const Matrix& x, std::span<const std::span<const double>> ys,
                                const ForestOptions& options) {
  if (x.rows == 0 || x.cols == 0) throw std::invalid_argument("fit_forest: empty data");
  for (std::span<const double> y : ys)
    if (y.size() != x.rows) throw std::invalid_argument("fit_forest: target length differs");
  if (x.rows >= std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("fit_forest: too many rows");
  if (options.n_estimators < 1) throw std::invalid_argument("fit_forest: n_estimators must be at least 1");
  if (options.min_samples_leaf < 1) throw std::invalid_argument("fit_forest: min_samples_leaf must be at least 1");
  if (!(options.max_features > 0.0 && options.max_features <= 1.0))
    throw std::invalid_argument("fit_forest: max_features must be in (0, 1]");
  for (double v : x.data)
    if (!std::isfinite(v)) throw std::invalid_argument("fit_forest: non-finite input");
  for (std::span<const double> y : ys)
    for (double v : y)
      if (!std::isfinite(v)) throw std::invalid_argument("fit_forest: non-finite target");

  const std::size_t n = x.rows;
  const std::size_t draws = options.max_samples == 0 ? n : std::min(options.max_samples, n);
  const std::size_t n_try = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::floor(options.max_features * static_cast<double>(x.cols))));
  // Sample ids take the low bits of a list entry; a column's ranks the bits above them.
  const std::size_t most_ids = options.bootstrap ? draws : n;
  const unsigned id_bits = static_cast<unsigned>(std::bit_width(most_ids));
  const ColumnOrders orders = column_orders(x, id_bits);
  const std::size_t n_trees = static_cast<std::size_t>(options.n_estimators);
  std::vector<Forest> forests(ys.size());
  for (Forest& forest : forests) {
    forest.n_features = x.cols;
    forest.trees.resize(n_trees);
  }
  core::parallel_for(n_trees, options.threads, [&](std::size_t t) {
    Rng rng(options.random_state, t);
    TreeSample sample = draw_sample(x, orders, options.bootstrap, draws, rng);
    for (std::size_t k = 0; k < ys.size(); ++k) {
      // Every target's tree draws its columns from where the sample left the generator.
      Rng columns = rng;
      std::vector<std::uint32_t> lists = k + 1 < ys.size() ? sample.lists : std::move(sample.lists);
      TreeBuilder builder(x, ys[k], sample, std::move(lists), orders, id_bits, options.min_samples_leaf, n_try,
                          columns);
      forests[k].trees[t] = builder.build();
    }
  });
  return forests;
}

Forest fit_forest(const Matrix& x, std::span<const double> y, const ForestOptions& options) {
  const std::span<const double> ys[1] = {y};
  return std::move(fit_forests(x, ys, options)[0]);
}

}  // namespace hv::ml
