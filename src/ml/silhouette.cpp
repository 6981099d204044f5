#include "ml/silhouette.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/cpu_features.hpp"
#include "core/parallel.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hv::ml {

namespace {

// Rows are scored kLanes at a time: lane l of a group is one row, its columns held side by side
// with the other lanes' (xi[c * kLanes + l] is column c of lane l's row), and so are its sums.
constexpr std::size_t kLanes = 8;

// Adds the distance from each lane's row to every row j of x (n rows, d columns, row-major) to
// sums[slot[l * n + j]] for every labelling l < sets, in the order of j. Each lane's squared
// distance is summed over the columns in order, as a row scored alone would be.
void add_distances_portable(const double* xi, const double* x, std::size_t n, std::size_t d,
                            const std::uint32_t* slot, std::size_t sets, double* sums) {
  for (std::size_t j = 0; j < n; ++j) {
    const double* xj = &x[j * d];
    double s[kLanes] = {};
    for (std::size_t c = 0; c < d; ++c)
      for (std::size_t l = 0; l < kLanes; ++l) {
        const double t = xi[c * kLanes + l] - xj[c];
        s[l] += t * t;
      }
    for (std::size_t l = 0; l < sets; ++l) {
      double* at = &sums[slot[l * n + j] * kLanes];
      for (std::size_t lane = 0; lane < kLanes; ++lane) at[lane] += std::sqrt(s[lane]);
    }
  }
}

#if defined(__x86_64__)
// The same with 256-bit vectors: two halves of four lanes, their square roots taken whole
// (correctly rounded, as std::sqrt is). Multiplies and adds stay separate, so the sums round
// as the portable ones do.
[[gnu::target("avx2")]] void add_distances_wide(const double* xi, const double* x, std::size_t n, std::size_t d,
                                                const std::uint32_t* slot, std::size_t sets, double* sums) {
  for (std::size_t j = 0; j < n; ++j) {
    const double* xj = &x[j * d];
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (std::size_t c = 0; c < d; ++c) {
      const __m256d v = _mm256_set1_pd(xj[c]);
      const __m256d t0 = _mm256_sub_pd(_mm256_loadu_pd(&xi[c * kLanes]), v);
      const __m256d t1 = _mm256_sub_pd(_mm256_loadu_pd(&xi[c * kLanes + 4]), v);
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(t0, t0));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(t1, t1));
    }
    const __m256d d0 = _mm256_sqrt_pd(s0), d1 = _mm256_sqrt_pd(s1);
    for (std::size_t l = 0; l < sets; ++l) {
      double* at = &sums[slot[l * n + j] * kLanes];
      _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), d0));
      _mm256_storeu_pd(at + 4, _mm256_add_pd(_mm256_loadu_pd(at + 4), d1));
    }
  }
}
#endif

std::atomic<bool> portable_forced{false};

bool wide_available() {
#if defined(__x86_64__)
  return core::cpu_has_avx2();
#else
  return false;
#endif
}

void add_distances(const double* xi, const double* x, std::size_t n, std::size_t d, const std::uint32_t* slot,
                   std::size_t sets, double* sums) {
#if defined(__x86_64__)
  if (wide_available() && !portable_forced) return add_distances_wide(xi, x, n, d, slot, sets, sums);
#endif
  add_distances_portable(xi, x, n, d, slot, sets, sums);
}

}  // namespace

std::vector<double> silhouette_scores(const Matrix& x, std::span<const std::vector<int>> labellings,
                                      unsigned threads) {
  const std::size_t n = x.rows, d = x.cols, sets = labellings.size();
  // Per labelling: dense cluster ids 0..k-1 in order of the label values, and cluster sizes.
  std::vector<std::vector<std::size_t>> cluster(sets, std::vector<std::size_t>(n));
  std::vector<std::vector<double>> size(sets);
  std::vector<std::size_t> offset(sets + 1, 0);  // where each labelling's sums start
  for (std::size_t l = 0; l < sets; ++l) {
    const std::vector<int>& labels = labellings[l];
    if (labels.size() != n) throw std::invalid_argument("silhouette_score: label count differs");
    std::map<int, std::size_t> ids;
    for (int label : labels) ids.emplace(label, 0);
    const std::size_t k = ids.size();
    if (k < 2 || k > n - 1) throw std::invalid_argument("silhouette_score: needs 2 to rows-1 distinct labels");
    std::size_t next = 0;
    for (auto& [label, id] : ids) id = next++;
    size[l].assign(k, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      cluster[l][i] = ids[labels[i]];
      size[l][cluster[l][i]] += 1.0;
    }
    offset[l + 1] = offset[l] + k;
  }

  // Where each row's distances go: slot[l * n + j] is labelling l's sum for row j's cluster.
  std::vector<std::uint32_t> slot(sets * n);
  for (std::size_t l = 0; l < sets; ++l)
    for (std::size_t j = 0; j < n; ++j) slot[l * n + j] = static_cast<std::uint32_t>(offset[l] + cluster[l][j]);

  // Rows are scored in fixed blocks, kLanes rows side by side; each block writes its own slots,
  // then one ordered sum per labelling. A distance is computed once and added to the sums of
  // every labelling. Every lane adds its terms in the order a row scored alone would, so the
  // scores do not depend on the lanes.
  constexpr std::size_t kBlock = 64;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<double> score(sets * n, 0.0);
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    std::vector<double> sums(offset[sets] * kLanes);
    std::vector<double> xi(d * kLanes);  // a short group repeats its last row
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t i0 = b * kBlock; i0 < end; i0 += kLanes) {
      const std::size_t lanes = std::min(kLanes, end - i0);
      for (std::size_t c = 0; c < d; ++c)
        for (std::size_t l = 0; l < kLanes; ++l) xi[c * kLanes + l] = x.data[(i0 + std::min(l, lanes - 1)) * d + c];
      std::fill(sums.begin(), sums.end(), 0.0);
      add_distances(xi.data(), x.data.data(), n, d, slot.data(), sets, sums.data());
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        const std::size_t i = i0 + lane;
        for (std::size_t l = 0; l < sets; ++l) {
          const double* own_sums = &sums[offset[l] * kLanes];
          const std::vector<double>& sz = size[l];
          const std::size_t own = cluster[l][i], k = sz.size();
          if (sz[own] <= 1.0) continue;  // a cluster of one scores 0
          const double a = own_sums[own * kLanes + lane] / (sz[own] - 1.0);
          double b_min = std::numeric_limits<double>::infinity();
          for (std::size_t c = 0; c < k; ++c)
            if (c != own) b_min = std::min(b_min, own_sums[c * kLanes + lane] / sz[c]);
          const double denom = std::max(a, b_min);
          score[l * n + i] = denom > 0.0 ? (b_min - a) / denom : 0.0;
        }
      }
    }
  });
  std::vector<double> out(sets);
  for (std::size_t l = 0; l < sets; ++l) {
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += score[l * n + i];
    out[l] = total / static_cast<double>(n);
  }
  return out;
}

double silhouette_score(const Matrix& x, std::span<const int> labels, unsigned threads) {
  const std::vector<int> one(labels.begin(), labels.end());
  return silhouette_scores(x, std::span<const std::vector<int>>(&one, 1), threads)[0];
}

bool silhouette_uses_wide_vectors() { return wide_available() && !portable_forced; }
void silhouette_force_portable(bool on) { portable_forced = on; }

}  // namespace hv::ml
