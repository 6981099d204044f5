#include "ml/kmeans.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_features.hpp"
#include "core/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::ml {

namespace {

constexpr std::size_t kLanes = 4;     // rows one distance loop handles at once
constexpr std::size_t kChunk = 8192;  // points summed into one partial slot (a multiple of kLanes)
constexpr std::size_t kStep = 1024;   // rows between two records of a running sum (divides kChunk)

constexpr std::size_t kWide = 8;     // points one single-precision screening vector holds

std::size_t padded(std::size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }
std::size_t padded_wide(std::size_t n) { return (n + kWide - 1) / kWide * kWide; }

// ---- Distance loops ----------------------------------------------------------------------------
// Points are kept in blocks of kLanes rows, column after column: block b, column j, lane l at
// soa[(b * d + j) * kLanes + l], the last block padded with zeros. Each lane sums the squared
// differences over the columns in order j = 0 .. d-1, as a scalar loop does, so every distance
// is the same double whatever the vector width. No fused multiply-add is enabled for these loops,
// so no product is ever contracted into a sum. The first term starts the sum: a square is never
// -0, so 0 + t*t would be t*t.

using Vec = double __attribute__((vector_size(kLanes * sizeof(double))));

template <std::size_t D>
[[gnu::always_inline]] inline void block_distance(const double* block, const double* point, std::size_t d,
                                                  Vec& out) {
  const std::size_t n = D ? D : d;
  Vec x;
  std::memcpy(&x, block, sizeof x);
  Vec t = x - point[0];
  Vec s = t * t;
  for (std::size_t j = 1; j < n; ++j) {
    std::memcpy(&x, block + j * kLanes, sizeof x);
    t = x - point[j];
    s += t * t;
  }
  out = s;
}

// Squared distances of the points of blocks [b0, b1) to each of `count` points to[t], into
// outs[t][0 .. (b1-b0)*kLanes): a block is read once for all of them.
template <std::size_t D>
[[gnu::always_inline]] inline void distances_body(const double* soa, std::size_t d, std::size_t b0,
                                                  std::size_t b1, const double* const* to, std::size_t count,
                                                  double* const* outs) {
  const std::size_t n = D ? D : d;
  for (std::size_t b = b0; b < b1; ++b)
    for (std::size_t t = 0; t < count; ++t) {
      Vec s;
      block_distance<D>(soa + b * n * kLanes, to[t], n, s);
      std::memcpy(outs[t] + (b - b0) * kLanes, &s, sizeof s);
    }
}

// Squared distances of the two blocks at x0 and x1 (D columns each) to `point`, each centre
// value broadcast once for both. The difference is taken as point - x: its negation is exact,
// so the square is the same double, and x can be read straight from memory into the subtraction.
template <std::size_t D>
[[gnu::always_inline]] inline void pair_distance(const double* x0, const double* x1, const double* point, Vec& out0,
                                                 Vec& out1) {
  Vec a, b, c = Vec{} + point[0];
  std::memcpy(&a, x0, sizeof a);
  std::memcpy(&b, x1, sizeof b);
  Vec t0 = c - a, t1 = c - b;
  Vec s0 = t0 * t0, s1 = t1 * t1;
  for (std::size_t j = 1; j < D; ++j) {
    c = Vec{} + point[j];
    std::memcpy(&a, x0 + j * kLanes, sizeof a);
    std::memcpy(&b, x1 + j * kLanes, sizeof b);
    t0 = c - a;
    t1 = c - b;
    s0 += t0 * t0;
    s1 += t1 * t1;
  }
  out0 = s0;
  out1 = s1;
}

// Nearest of k centres (row after row, k x d) for the points of blocks [b0, b1): its index (the
// lowest on ties) into labels, its squared distance into dmin unless that is null. For a fixed
// width the blocks go two at a time, sharing each centre's broadcast values. K > 0 fixes the
// number of centres (k == K), so the loop over them unrolls.
template <std::size_t D, std::size_t K = 0>
[[gnu::always_inline]] inline void nearest_body(const double* soa, std::size_t d, std::size_t b0, std::size_t b1,
                                                const double* centres, std::size_t k_given, int* labels,
                                                double* dmin) {
  const std::size_t n = D ? D : d, k = K ? K : k_given;
  std::size_t b = b0;
  if constexpr (D > 0) {
    for (; b + 2 <= b1; b += 2) {
      const double* x0 = soa + b * D * kLanes;
      const double* x1 = x0 + D * kLanes;
      Vec best0, best1, d0, d1;
      Vec label0 = {0.0, 0.0, 0.0, 0.0}, label1 = label0, index = label0;
      pair_distance<D>(x0, x1, centres, best0, best1);
      for (std::size_t c = 1; c < k; ++c) {
        pair_distance<D>(x0, x1, centres + c * D, d0, d1);
        index += 1.0;
        const auto closer0 = d0 < best0;
        const auto closer1 = d1 < best1;
        best0 = closer0 ? d0 : best0;
        label0 = closer0 ? index : label0;
        best1 = closer1 ? d1 : best1;
        label1 = closer1 ? index : label1;
      }
      int* out = labels + (b - b0) * kLanes;
      for (std::size_t l = 0; l < kLanes; ++l) {
        out[l] = static_cast<int>(label0[l]);
        out[kLanes + l] = static_cast<int>(label1[l]);
      }
      if (dmin) {
        std::memcpy(dmin + (b - b0) * kLanes, &best0, sizeof best0);
        std::memcpy(dmin + (b - b0 + 1) * kLanes, &best1, sizeof best1);
      }
    }
  }
  for (; b < b1; ++b) {
    const double* block = soa + b * n * kLanes;
    Vec best, dd;
    Vec label = {0.0, 0.0, 0.0, 0.0}, index = label;
    block_distance<D>(block, centres, n, best);
    for (std::size_t c = 1; c < k; ++c) {
      block_distance<D>(block, centres + c * n, n, dd);
      index += 1.0;
      const auto closer = dd < best;
      best = closer ? dd : best;
      label = closer ? index : label;
    }
    for (std::size_t l = 0; l < kLanes; ++l) labels[(b - b0) * kLanes + l] = static_cast<int>(label[l]);
    if (dmin) std::memcpy(dmin + (b - b0) * kLanes, &best, sizeof best);
  }
}

// nearest_body with the loop over the centres unrolled for the small counts, at a fixed width.
template <std::size_t D>
[[gnu::always_inline]] inline void nearest_by_count(const double* soa, std::size_t d, std::size_t b0, std::size_t b1,
                                                    const double* centres, std::size_t k, int* labels, double* dmin) {
  if constexpr (D > 0) {
    switch (k) {
      case 2: return nearest_body<D, 2>(soa, d, b0, b1, centres, k, labels, dmin);
      case 3: return nearest_body<D, 3>(soa, d, b0, b1, centres, k, labels, dmin);
      case 4: return nearest_body<D, 4>(soa, d, b0, b1, centres, k, labels, dmin);
      case 5: return nearest_body<D, 5>(soa, d, b0, b1, centres, k, labels, dmin);
      default: break;
    }
  }
  nearest_body<D>(soa, d, b0, b1, centres, k, labels, dmin);
}

// Adds data rows [0, rows) to the sums of their clusters in each of `runs` labellings, summing
// cluster c of run q into slots[q] + c * stride: d sums and then the count, padded to whole
// vectors, each row adding itself and a 1 in one vector add per kLanes values. A row is read
// once for all runs, whose sums are independent of one another.
template <std::size_t D>
[[gnu::always_inline]] inline double lane_value(const double* r, std::size_t j) {
  return j < D ? r[j] : j == D ? 1.0 : 0.0;
}

template <std::size_t D>
constexpr std::size_t slot_stride() {
  return (D / kLanes + 1) * kLanes;
}

[[gnu::always_inline]] inline void add_to(double* t, const Vec& add) {
  Vec sum;
  std::memcpy(&sum, t, sizeof sum);
  sum += add;
  std::memcpy(t, &sum, sizeof sum);
}

// x holds the rows (d columns each); run q labels row i with labels[q][i].
template <std::size_t D>
[[gnu::always_inline]] inline void accumulate_rows_body(const double* x, std::size_t rows, std::size_t runs,
                                                        const int* const* labels, double* const* slots) {
  constexpr std::size_t full = D / kLanes, stride = slot_stride<D>(), j = full * kLanes;
  Vec add;
  for (std::size_t i = 0; i < rows; ++i) {
    const double* r = x + i * D;
    const Vec tail = {lane_value<D>(r, j), lane_value<D>(r, j + 1), lane_value<D>(r, j + 2), lane_value<D>(r, j + 3)};
    for (std::size_t q = 0; q < runs; ++q) {
      double* t = slots[q] + static_cast<std::size_t>(labels[q][i]) * stride;
      for (std::size_t v = 0; v < full; ++v) {
        std::memcpy(&add, r + v * kLanes, sizeof add);
        add_to(t + v * kLanes, add);
      }
      add_to(t + j, tail);
    }
  }
}

// Adds points [0, count) to the sums of their clusters in each of `runs` labellings. A point is
// held as its sums already (stride values: its values times its weight, the weight, zeros), so
// one vector add per kLanes values adds it; for the generic width (D = 0) `stride` is given.
template <std::size_t D>
[[gnu::always_inline]] inline void accumulate_points_body(const double* points, std::size_t count,
                                                          std::size_t stride_generic, std::size_t runs,
                                                          const int* const* labels, double* const* slots) {
  const std::size_t stride = D ? slot_stride<D>() : stride_generic;
  Vec add;
  for (std::size_t u = 0; u < count; ++u) {
    const double* r = points + u * stride;
    for (std::size_t q = 0; q < runs; ++q) {
      double* t = slots[q] + static_cast<std::size_t>(labels[q][u]) * stride;
      for (std::size_t v = 0; v < stride; v += kLanes) {
        std::memcpy(&add, r + v, sizeof add);
        add_to(t + v, add);
      }
    }
  }
}

using AccumulateRowsFn = void (*)(const double*, std::size_t, std::size_t, const int* const*, double* const*);
using AccumulatePointsFn = void (*)(const double*, std::size_t, std::size_t, std::size_t, const int* const*,
                                    double* const*);
using DistancesFn = void (*)(const double*, std::size_t, std::size_t, std::size_t, const double* const*, std::size_t,
                             double* const*);
using NearestFn = void (*)(const double*, std::size_t, std::size_t, std::size_t, const double*, std::size_t,
                           int*, double*);

template <std::size_t D>
void distances_portable(const double* soa, std::size_t d, std::size_t b0, std::size_t b1, const double* const* to,
                        std::size_t count, double* const* outs) {
  distances_body<D>(soa, d, b0, b1, to, count, outs);
}
template <std::size_t D>
void nearest_portable(const double* soa, std::size_t d, std::size_t b0, std::size_t b1, const double* centres,
                      std::size_t k, int* labels, double* dmin) {
  nearest_by_count<D>(soa, d, b0, b1, centres, k, labels, dmin);
}

template <std::size_t D>
void accumulate_rows_portable(const double* x, std::size_t rows, std::size_t runs, const int* const* labels,
                              double* const* slots) {
  accumulate_rows_body<D>(x, rows, runs, labels, slots);
}
template <std::size_t D>
void accumulate_points_portable(const double* points, std::size_t count, std::size_t stride, std::size_t runs,
                                const int* const* labels, double* const* slots) {
  accumulate_points_body<D>(points, count, stride, runs, labels, slots);
}

#if defined(__x86_64__)
template <std::size_t D>
[[gnu::target("avx2")]] void accumulate_rows_wide(const double* x, std::size_t rows, std::size_t runs,
                                                  const int* const* labels, double* const* slots) {
  accumulate_rows_body<D>(x, rows, runs, labels, slots);
}
template <std::size_t D>
[[gnu::target("avx2")]] void accumulate_points_wide(const double* points, std::size_t count, std::size_t stride,
                                                    std::size_t runs, const int* const* labels,
                                                    double* const* slots) {
  accumulate_points_body<D>(points, count, stride, runs, labels, slots);
}
template <std::size_t D>
[[gnu::target("avx2")]] void distances_wide(const double* soa, std::size_t d, std::size_t b0, std::size_t b1,
                                            const double* const* to, std::size_t count, double* const* outs) {
  distances_body<D>(soa, d, b0, b1, to, count, outs);
}
template <std::size_t D>
[[gnu::target("avx2")]] void nearest_wide(const double* soa, std::size_t d, std::size_t b0, std::size_t b1,
                                          const double* centres, std::size_t k, int* labels, double* dmin) {
  nearest_by_count<D>(soa, d, b0, b1, centres, k, labels, dmin);
}
#endif

// ---- Single-precision screening of Lloyd's labelling -----------------------------------------
// The points are also kept in single precision, in groups of kWide, column after column like the
// double blocks. For centre c the screen computes g(c) = |c|^2 - 2 x.c in floats, one fused
// multiply-add per column: d(x, c) = |x|^2 + g(c), so the centres rank as the g's do. Against
// the exact g of the double values, the float g is off by at most (d + 2) 2^-24 (|c|^2 +
// 2 |x| |c|) (the conversions to float, the rounded |c|^2, one rounding per column), plus 2^-84
// for values in the subnormal range; the double distances the labelling compares are within
// 2^-40 of (|x| + |c|)^2 of the exact ones. So with X >= |x| and R >= |c| for every centre, a
// float g of the nearest centre lower than every other one by more than
// (2 (d + 3) 2^-24 + 2^-39) (X + R)^2 + 2^-78 proves that the double distance to that centre is
// strictly the lowest: the double labelling picks it too, ties included. The points of a group
// where some point is not proven so are labelled by the double loops. Every point value and
// centre value must lie within 2^60 in magnitude, so that no float overflows.

constexpr double kScreenLimit = 0x1p60;  // largest magnitude of a value the screen handles
constexpr float kScreenFloor = 0x1p-78f;

// The margin's factor of (X + R)^2 for d columns.
float screen_slope(std::size_t d) { return static_cast<float>(2.0 * static_cast<double>(d + 3) * 0x1p-24 + 0x1p-39); }

// v rounded up to a float, with room for the rounding of the double it came from.
float float_above(double v) {
  const double wide = v * (1.0 + 0x1p-40);
  float f = static_cast<float>(wide);
  if (static_cast<double>(f) < wide) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Screens the groups [g0, g1): labels[(g - g0) * kWide + l] gets the nearest centre of the float
// g's, and the groups with a point not proven are listed in unsure (their count returned).
// terms holds per centre its float |c|^2 and then -2 c_j for every column; reach is X per point,
// centre_reach R.
using ScreenFn = std::size_t (*)(const float*, const float*, std::size_t, std::size_t, const float*, std::size_t,
                                 float, float, int*, std::uint32_t*);

#if defined(__x86_64__)
// The float g of one centre (its terms at t) for the kWide points whose columns are x[0 .. D).
template <std::size_t D>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 screen_value(const __m256* x, const float* t) {
  __m256 s = _mm256_set1_ps(t[0]);
  for (std::size_t j = 0; j < D; ++j) s = _mm256_fmadd_ps(_mm256_set1_ps(t[1 + j]), x[j], s);
  return s;
}

template <std::size_t D, std::size_t K>
[[gnu::target("avx2,fma")]] std::size_t screen_body(const float* points, const float* reach, std::size_t g0,
                                                    std::size_t g1, const float* terms, std::size_t k_given,
                                                    float centre_reach, float slope, int* labels,
                                                    std::uint32_t* unsure) {
  const std::size_t k = K ? K : k_given;
  const __m256 r = _mm256_set1_ps(centre_reach), sl = _mm256_set1_ps(slope), floor = _mm256_set1_ps(kScreenFloor);
  std::size_t count = 0;
  for (std::size_t g = g0; g < g1; ++g) {
    __m256 x[D];
    for (std::size_t j = 0; j < D; ++j) x[j] = _mm256_loadu_ps(points + (g * D + j) * kWide);
    __m256 best = screen_value<D>(x, terms), second = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256 label = _mm256_setzero_ps();  // the centre index's int bits
    for (std::size_t c = 1; c < k; ++c) {
      const __m256 s = screen_value<D>(x, terms + c * (D + 1));
      const __m256 closer = _mm256_cmp_ps(s, best, _CMP_LT_OQ);
      second = _mm256_min_ps(second, _mm256_max_ps(s, best));
      best = _mm256_min_ps(s, best);
      label = _mm256_blendv_ps(label, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(c))), closer);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(labels + (g - g0) * kWide), _mm256_castps_si256(label));
    const __m256 span = _mm256_add_ps(_mm256_loadu_ps(reach + g * kWide), r);
    const __m256 margin = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(span, span), sl), floor);
    const __m256 proven = _mm256_cmp_ps(_mm256_sub_ps(second, best), margin, _CMP_GT_OQ);
    if (_mm256_movemask_ps(proven) != 0xff) unsure[count++] = static_cast<std::uint32_t>(g);
  }
  return count;
}

template <std::size_t D>
[[gnu::target("avx2,fma")]] std::size_t screen_wide(const float* points, const float* reach, std::size_t g0,
                                                    std::size_t g1, const float* terms, std::size_t k,
                                                    float centre_reach, float slope, int* labels,
                                                    std::uint32_t* unsure) {
  switch (k) {
    case 2: return screen_body<D, 2>(points, reach, g0, g1, terms, k, centre_reach, slope, labels, unsure);
    case 3: return screen_body<D, 3>(points, reach, g0, g1, terms, k, centre_reach, slope, labels, unsure);
    case 4: return screen_body<D, 4>(points, reach, g0, g1, terms, k, centre_reach, slope, labels, unsure);
    case 5: return screen_body<D, 5>(points, reach, g0, g1, terms, k, centre_reach, slope, labels, unsure);
    default: return screen_body<D, 0>(points, reach, g0, g1, terms, k, centre_reach, slope, labels, unsure);
  }
}
#endif

std::atomic<bool> portable_forced{false};

bool wide_available() { return core::cpu_has_avx2(); }
bool screen_available() { return wide_available() && core::cpu_has_fma() && !portable_forced; }

struct Kernels {
  DistancesFn distances;
  NearestFn nearest;
  AccumulateRowsFn accumulate_rows;  // null for the generic width
  AccumulatePointsFn accumulate_points;
  ScreenFn screen;                   // null where the labelling is not screened
};

template <std::size_t D>
Kernels kernels() {
  constexpr bool fixed = D > 0;
#if defined(__x86_64__)
  if (wide_available() && !portable_forced) {
    ScreenFn screen = nullptr;
    if constexpr (fixed) screen = screen_available() ? screen_wide<D> : nullptr;
    return {distances_wide<D>, nearest_wide<D>, fixed ? accumulate_rows_wide<D> : nullptr,
            accumulate_points_wide<D>, screen};
  }
#endif
  return {distances_portable<D>, nearest_portable<D>, fixed ? accumulate_rows_portable<D> : nullptr,
          accumulate_points_portable<D>, nullptr};
}

// ---- Clustering ----------------------------------------------------------------------------------

// What one clustering works on: the data rows, and the points whose distances are computed. The
// points are the data rows themselves unless rows repeat; then each different row is one point,
// weighted by the number of data rows it stands for.
struct Points {
  const Matrix& data;          // n x d
  const Matrix& rows;          // m x d: the points
  std::vector<double> soa;     // the points in blocks for the distance loops
  const std::uint32_t* of;     // point of data row i; null when data row i is point i
  std::vector<double> weight;  // data rows per point; empty when data row i is point i
  std::vector<float> screen;   // the points in float groups for the screen; empty when not screened
  std::vector<float> reach;    // per point, at least its Euclidean norm (with screen)
  std::size_t point(std::size_t i) const { return of ? of[i] : i; }
};

std::vector<double> to_blocks(const Matrix& p) {
  std::vector<double> soa(padded(p.rows) * p.cols, 0.0);
  for (std::size_t i = 0; i < p.rows; ++i)
    for (std::size_t j = 0; j < p.cols; ++j) soa[((i / kLanes) * p.cols + j) * kLanes + i % kLanes] = p(i, j);
  return soa;
}

// The points in float groups of kWide and their norms, for the screen of the labelling: only for
// the widths with fixed loops, where the processor has the screen, and when every value is
// within the screen's limit.
void add_screen(Points& p) {
  const Matrix& x = p.rows;
  if (!screen_available() || x.cols == 0 || x.cols > 8) return;
  for (double v : x.data)
    if (!(std::fabs(v) <= kScreenLimit)) return;
  p.screen.assign(padded_wide(x.rows) * x.cols, 0.0f);
  p.reach.assign(padded_wide(x.rows), 0.0f);
  for (std::size_t i = 0; i < x.rows; ++i) {
    double norm = 0.0;
    for (std::size_t j = 0; j < x.cols; ++j) {
      p.screen[((i / kWide) * x.cols + j) * kWide + i % kWide] = static_cast<float>(x(i, j));
      norm += x(i, j) * x(i, j);
    }
    p.reach[i] = float_above(std::sqrt(norm));
  }
}

// Mean over columns of the population variance of each column (two row-wise passes).
double mean_variance(const Matrix& x) {
  const double n = static_cast<double>(x.rows);
  std::vector<double> mean(x.cols, 0.0), ss(x.cols, 0.0);
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) mean[c] += x(r, c);
  for (double& m : mean) m /= n;
  for (std::size_t r = 0; r < x.rows; ++r)
    for (std::size_t c = 0; c < x.cols; ++c) ss[c] += (x(r, c) - mean[c]) * (x(r, c) - mean[c]);
  double total = 0.0;
  for (double v : ss) total += v / n;
  return total / static_cast<double>(x.cols);
}

// Running sums over the data rows of one value per point, each in its own register: sums[t]
// adds values[point(i) * T + t] for i = 0, 1, ... in order, and marks[t * steps + s] records it
// after the rows of steps 0 .. s. T = 0 stands for any count `t_count`.
// The sums run in `run` (T values, or `count` of them for T = 0); the loop over the rows is
// written once per way of finding a row's values. The sums are copied in and out element by
// element: a block copy of the array made the compiler keep each sum in a general register,
// moving it to a vector register and back at every add, which tripled the chain's latency.
template <std::size_t T, typename Run, typename Row>
[[gnu::always_inline]] inline void running_sums_over(const double* values, Row row, std::size_t n, std::size_t count,
                                                     Run& run, double* marks) {
  const std::size_t steps = (n + kStep - 1) / kStep;
  for (std::size_t step = 0, i = 0; step < steps; ++step) {
    for (const std::size_t end = std::min(n, i + kStep); i < end; ++i) {
      const double* v = values + row(i) * count;
      for (std::size_t t = 0; t < count; ++t) run[t] += v[t];
    }
    for (std::size_t t = 0; t < count; ++t) marks[t * steps + step] = run[t];
  }
}

template <std::size_t T>
void running_sums(const double* values, const std::uint32_t* of, std::size_t n, std::size_t t_count,
                  double* sums, double* marks) {
  const std::size_t count = T ? T : t_count;
  std::conditional_t<T == 0, std::vector<double>, std::array<double, T>> run{};
  if constexpr (T == 0) run.assign(count, 0.0);
  if (of)
    running_sums_over<T>(values, [of](std::size_t i) { return std::size_t{of[i]}; }, n, count, run, marks);
  else
    running_sums_over<T>(values, [](std::size_t i) { return i; }, n, count, run, marks);
  for (std::size_t t = 0; t < count; ++t) sums[t] = run[t];
}

void running_sums(const double* values, const std::uint32_t* of, std::size_t n, std::size_t count, double* sums,
                  double* marks) {
  switch (count) {
    case 1: return running_sums<1>(values, of, n, count, sums, marks);
    case 2: return running_sums<2>(values, of, n, count, sums, marks);
    case 3: return running_sums<3>(values, of, n, count, sums, marks);
    case 4: return running_sums<4>(values, of, n, count, sums, marks);
    default: return running_sums<0>(values, of, n, count, sums, marks);
  }
}

// Adds min(closest[i], cand[t * kChunk + i - base]) to pots[t] for the rows i of [base, end)
// in order, each trial's sum in its own register, keeps it in mins[t][i], and records the sums
// in marks[t * steps + s] at the end of every step s of kStep rows (end is a multiple of kStep
// or the last row). T = 0 stands for any count `t_count`.
template <std::size_t T>
void candidate_sums(const double* closest, const double* cand, std::size_t base, std::size_t end,
                    std::size_t t_count, std::size_t steps, double* pots, double* marks, double* const* mins) {
  const std::size_t count = T ? T : t_count;
  std::conditional_t<T == 0, std::vector<double>, std::array<double, T>> run{};
  if constexpr (T == 0) run.resize(count);
  for (std::size_t t = 0; t < count; ++t) run[t] = pots[t];  // element by element, as in running_sums
  for (std::size_t i = base; i < end;) {
    const std::size_t stop = std::min(end, (i / kStep + 1) * kStep);
    for (; i < stop; ++i)
      for (std::size_t t = 0; t < count; ++t) {
        const double nearer = std::min(closest[i], cand[t * kChunk + i - base]);
        mins[t][i] = nearer;
        run[t] += nearer;
      }
    for (std::size_t t = 0; t < count; ++t) marks[t * steps + (stop - 1) / kStep] = run[t];
  }
  for (std::size_t t = 0; t < count; ++t) pots[t] = run[t];
}

void candidate_sums(const double* closest, const double* cand, std::size_t base, std::size_t end,
                    std::size_t count, std::size_t steps, double* pots, double* marks, double* const* mins) {
  switch (count) {
    case 2: return candidate_sums<2>(closest, cand, base, end, count, steps, pots, marks, mins);
    case 3: return candidate_sums<3>(closest, cand, base, end, count, steps, pots, marks, mins);
    case 4: return candidate_sums<4>(closest, cand, base, end, count, steps, pots, marks, mins);
    default: return candidate_sums<0>(closest, cand, base, end, count, steps, pots, marks, mins);
  }
}

// The restarts of one clustering. They are seeded in parallel; then Lloyd's iterations of all
// of them run in step, each round labelling and summing every chunk of points for every restart
// still going, so a chunk is read from memory once per round and the rounds spread over all
// threads whatever the restarts' lengths. Every restart computes exactly what it would alone.
template <std::size_t D>
class Clustering {
public:
  Clustering(const Points& p, const KMeansOptions& o, unsigned threads)
      : p_(p), m_(p.rows.rows), n_(p.data.rows), d_(p.data.cols), k_(static_cast<std::size_t>(o.n_clusters)),
        chunks_((m_ + kChunk - 1) / kChunk), stride_((d_ / kLanes + 1) * kLanes), threads_(threads),
        kernels_(kernels<D>()), slope_(screen_slope(d_)) {
    if (p_.of) {  // each point as it adds to the sums: its values times its weight, the weight, zeros
      weighted_.resize(m_ * stride_ / kLanes);
      for (std::size_t u = 0; u < m_; ++u) {
        double* r = weighted_[u * stride_ / kLanes].data();
        for (std::size_t j = 0; j < d_; ++j) r[j] = point_row(u)[j] * p_.weight[u];
        r[d_] = p_.weight[u];
      }
    }
  }

  // One restart during Lloyd's iterations.
  struct Run {
    Matrix centres;
    std::vector<int> labels, fresh;  // per point, padded to whole blocks
    std::vector<double> partial;     // per chunk of points: k x stride_ sums and counts
    std::vector<char> changed;       // per chunk of points: a point changed its label
    std::vector<float> terms;        // the screen's terms of the centres (with screened)
    float reach = 0.0f;              // at least the norm of every centre
    bool screened = false;           // this round's labelling is screened
    int iterations = 0;
  };

  // Restart r, seeded from Rng(random_state, r).
  Run seeded(const KMeansOptions& o, std::size_t r) const {
    Rng rng(o.random_state, r);
    Run run;
    run.centres = seed_centres(rng);
    return run;
  }

  // Lloyd's iterations of the seeded restarts, and the best of them.
  KMeansResult complete(std::vector<Run>& runs, const KMeansOptions& o, double tol) const {
    lloyd(runs, o.max_iter, tol);
    return finish(runs);
  }

private:

  std::size_t dims() const { return D ? D : d_; }
  const double* point_row(std::size_t u) const { return &p_.rows.data[u * d_]; }
  const double* data_row(std::size_t i) const { return &p_.data.data[i * d_]; }

  // Squared distances of points [u0, u1) (u0 a multiple of kLanes) to `to`, into out[0 ..).
  void distances(std::size_t u0, std::size_t u1, const double* to, double* out) const {
    kernels_.distances(p_.soa.data(), d_, u0 / kLanes, (u1 + kLanes - 1) / kLanes, &to, 1, &out);
  }
  // The same to each of `count` points to[t], into outs[t][0 ..), reading the points once.
  void distances(std::size_t u0, std::size_t u1, const double* const* to, std::size_t count,
                 double* const* outs) const {
    kernels_.distances(p_.soa.data(), d_, u0 / kLanes, (u1 + kLanes - 1) / kLanes, to, count, outs);
  }
  // Nearest centre of points [u0, u1) into labels[0 ..) (and the squared distance into dmin[0 ..)).
  void nearest(std::size_t u0, std::size_t u1, const Matrix& centres, int* labels, double* dmin) const {
    kernels_.nearest(p_.soa.data(), d_, u0 / kLanes, (u1 + kLanes - 1) / kLanes, centres.data.data(), k_, labels,
                     dmin);
  }

  // The screen's terms of the run's centres, or no screen when a centre value is out of its
  // range.
  void prepare_screen(Run& run) const {
    run.screened = false;
    if (!kernels_.screen || p_.screen.empty()) return;
    run.terms.resize(k_ * (d_ + 1));
    double most = 0.0;
    for (std::size_t c = 0; c < k_; ++c) {
      const double* centre = &run.centres.data[c * d_];
      float* t = &run.terms[c * (d_ + 1)];
      double square = 0.0;
      for (std::size_t j = 0; j < d_; ++j) {
        if (!(std::fabs(centre[j]) <= kScreenLimit)) return;
        square += centre[j] * centre[j];
        t[1 + j] = -2.0f * static_cast<float>(centre[j]);
      }
      t[0] = static_cast<float>(square);
      most = std::max(most, square);
    }
    run.reach = float_above(std::sqrt(most));
    run.screened = true;
  }

  // Nearest centre of the run's points [u0, u1) (u0 a multiple of kWide) into labels[0 ..),
  // screened when the run is, the groups the screen leaves unsure by the double loops.
  void label(const Run& run, std::size_t u0, std::size_t u1, int* labels) const {
    if (!run.screened) return nearest(u0, u1, run.centres, labels, nullptr);
    std::uint32_t unsure[kChunk / kWide];
    const std::size_t count = kernels_.screen(p_.screen.data(), p_.reach.data(), u0 / kWide,
                                              (u1 + kWide - 1) / kWide, run.terms.data(), k_, run.reach, slope_,
                                              labels, unsure);
    const std::size_t blocks = padded(m_) / kLanes;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t b = unsure[i] * (kWide / kLanes);
      kernels_.nearest(p_.soa.data(), d_, b, std::min(blocks, b + kWide / kLanes), run.centres.data.data(), k_,
                       labels + (b * kLanes - u0), nullptr);
    }
  }

  // Greedy k-means++: each new centre is the best of 2 + floor(ln k) candidates drawn with
  // probability proportional to the squared distance to the nearest centre chosen so far,
  // "best" meaning the lowest resulting potential (sum over the data rows of the squared
  // distance to the nearest centre). Every sum runs over the data rows in order, one term per
  // row; a distance is computed once per point. The running sums are recorded every kStep rows,
  // so the row where one first exceeds a target is found from the records and a rescan of one
  // step, continuing from the record before it: the same additions in the same order as a scan
  // from the first row.
  Matrix seed_centres(Rng& rng) const {
    const auto trials = static_cast<std::size_t>(2 + static_cast<int>(std::log(static_cast<double>(k_))));
    const std::size_t steps = (n_ + kStep - 1) / kStep;
    Matrix centres = Matrix::zeros(k_, d_);
    std::vector<double> closest(padded(m_));
    std::vector<double> targets(trials), pots(trials), marks(trials * steps), closest_marks(steps);
    std::vector<std::size_t> picks(trials);

    // For every target, the first row whose running sum of `closest` exceeds it (so a row at
    // distance 0 is never picked), or the last row when none does.
    auto draw = [&](double potential) {
      for (auto& t : targets) t = rng.uniform() * potential;
      for (std::size_t t = 0; t < trials; ++t) {
        const auto s = static_cast<std::size_t>(
            std::upper_bound(closest_marks.begin(), closest_marks.end(), targets[t]) - closest_marks.begin());
        picks[t] = n_ - 1;
        if (s == steps) continue;
        double running = s > 0 ? closest_marks[s - 1] : 0.0;
        for (std::size_t i = s * kStep;; ++i) {
          running += closest[p_.point(i)];
          if (running > targets[t]) {
            picks[t] = i;
            break;
          }
        }
      }
    };

    std::size_t chosen = rng.below(n_);
    std::copy_n(data_row(chosen), d_, centres.row(0).begin());
    distances(0, m_, centres.row(0).data(), closest.data());
    double potential = 0.0;
    running_sums(closest.data(), p_.of, n_, 1, &potential, closest_marks.data());
    if (k_ > 1) draw(potential);
    // Candidate distances: for shared points all at once, a point's candidates side by side
    // (the rows visit the points in any order); otherwise a chunk of rows at a time, summed
    // while still in cache, each candidate's distances to the nearest centre kept (the chosen
    // one's become `closest`).
    // The candidates' distances are taken side by side, a stretch of kChunk points at a time
    // into `dist`, so the points are read once for all candidates.
    std::vector<double> cand(p_.of ? m_ * trials : 0), dist(trials * kChunk);
    std::vector<std::vector<double>> mins(p_.of || k_ == 1 ? 0 : trials, std::vector<double>(padded(m_)));
    std::vector<double*> min_rows(mins.size()), outs(trials);
    std::vector<const double*> to(trials);
    for (std::size_t t = 0; t < trials; ++t) outs[t] = &dist[t * kChunk];
    for (std::size_t c = 1; c < k_; ++c) {
      for (std::size_t t = 0; t < trials; ++t) to[t] = data_row(picks[t]);
      if (p_.of) {
        for (std::size_t base = 0; base < m_; base += kChunk) {
          const std::size_t end = std::min(m_, base + kChunk);
          distances(base, end, to.data(), trials, outs.data());
          for (std::size_t u = base; u < end; ++u)
            for (std::size_t t = 0; t < trials; ++t) cand[u * trials + t] = std::min(closest[u], dist[t * kChunk + u - base]);
        }
        running_sums(cand.data(), p_.of, n_, trials, pots.data(), marks.data());
      } else {
        std::fill(pots.begin(), pots.end(), 0.0);
        for (std::size_t t = 0; t < trials; ++t) min_rows[t] = mins[t].data();
        for (std::size_t base = 0; base < n_; base += kChunk) {
          const std::size_t end = std::min(n_, base + kChunk);
          distances(base, end, to.data(), trials, outs.data());
          candidate_sums(closest.data(), dist.data(), base, end, trials, steps, pots.data(), marks.data(),
                         min_rows.data());
        }
      }
      std::size_t best = 0;
      for (std::size_t t = 1; t < trials; ++t)
        if (pots[t] < pots[best]) best = t;
      chosen = picks[best];
      potential = pots[best];
      std::copy_n(data_row(chosen), d_, centres.row(c).begin());
      std::copy_n(&marks[best * steps], steps, closest_marks.begin());
      // The distances to the nearest centre, now including the chosen one.
      if (p_.of) {
        for (std::size_t u = 0; u < m_; ++u) closest[u] = cand[u * trials + best];
      } else {
        closest.swap(mins[best]);
      }
      if (c + 1 < k_) draw(potential);
    }
    return centres;
  }

  // An empty cluster takes the data row farthest from its own centre; that row's old cluster
  // gives it up. Returns whether any cluster was empty.
  bool relocate_empty(const Matrix& centres, const std::vector<int>& labels, Matrix& sums,
                      std::vector<double>& counts) const {
    std::vector<std::size_t> empty;
    for (std::size_t c = 0; c < k_; ++c)
      if (counts[c] == 0.0) empty.push_back(c);
    if (empty.empty()) return false;
    std::vector<double> dist(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      const double* r = data_row(i);
      const double* centre = &centres.data[static_cast<std::size_t>(labels[p_.point(i)]) * d_];
      double s = 0.0;
      for (std::size_t j = 0; j < dims(); ++j) s += (r[j] - centre[j]) * (r[j] - centre[j]);
      dist[i] = s;
    }
    std::vector<std::size_t> far(n_);
    std::iota(far.begin(), far.end(), std::size_t{0});
    const std::size_t m = std::min(empty.size(), n_);
    std::partial_sort(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(m), far.end(),
                      [&](std::size_t a, std::size_t b) { return dist[a] != dist[b] ? dist[a] > dist[b] : a < b; });
    for (std::size_t e = 0; e < m; ++e) {
      const std::size_t r = far[e], to = empty[e];
      const auto from = static_cast<std::size_t>(labels[p_.point(r)]);
      for (std::size_t j = 0; j < d_; ++j) {
        sums(from, j) -= p_.data(r, j);
        sums(to, j) = p_.data(r, j);
      }
      counts[from] -= 1.0;
      counts[to] = 1.0;
    }
    return true;
  }

  // Sums the points [begin, begin + count) per cluster into the slots of `runs` runs, labelled
  // by labels[q][0 ..), points in order.
  void sum_chunk(std::size_t begin, std::size_t count, std::size_t runs, const int* const* labels,
                 double* const* slots) const {
    if (p_.of) {
      kernels_.accumulate_points(weighted_.data()->data() + begin * stride_, count, stride_, runs, labels, slots);
      return;
    }
    if (kernels_.accumulate_rows) {
      kernels_.accumulate_rows(data_row(begin), count, runs, labels, slots);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const double* r = data_row(begin + i);
      for (std::size_t q = 0; q < runs; ++q) {
        double* t = slots[q] + static_cast<std::size_t>(labels[q][i]) * stride_;
        for (std::size_t j = 0; j < d_; ++j) t[j] += r[j];
        t[d_] += 1.0;
      }
    }
  }

  // Lloyd's iterations of every run, in rounds: label and sum every chunk of points for every
  // run still going, then move each such run's centres and decide whether it stops. The sums of
  // a chunk go to its own slot and the slots are added up in chunk order, so the totals are the
  // same for any number of threads. Nothing is allocated per round (the relocation of an empty
  // cluster, which is rare, aside).
  void lloyd(std::vector<Run>& runs, int max_iter, double tol) const {
    const std::size_t slot = k_ * stride_;
    for (Run& run : runs) {
      run.labels.assign(padded_wide(m_), -1);
      run.fresh.resize(padded_wide(m_));
      run.partial.resize(chunks_ * slot);
      run.changed.resize(chunks_);
    }
    std::vector<std::size_t> active(runs.size());
    std::iota(active.begin(), active.end(), std::size_t{0});
    Matrix sums = Matrix::zeros(k_, d_);
    std::vector<double> counts(k_);
    // Per chunk, room for every run's label and slot pointers.
    std::vector<const int*> labels(chunks_ * runs.size());
    std::vector<double*> slots(chunks_ * runs.size());
    while (!active.empty()) {
      for (std::size_t r : active) prepare_screen(runs[r]);
      // A chunk is labelled for every run and summed while it is in cache, by one thread. When
      // the chunks are few for the threads, a chunk's runs are split into groups, each its own
      // task, so that no thread is left with a last chunk while the others wait; a run's sums
      // are the same whichever task adds them.
      const std::size_t groups = std::min(active.size(), std::max<std::size_t>(1, (4 * threads_ + chunks_ - 1) / chunks_));
      const std::size_t per = (active.size() + groups - 1) / groups, tasks = (active.size() + per - 1) / per;
      core::parallel_for(chunks_ * tasks, threads_, [&](std::size_t item) {
        const std::size_t ch = item / tasks, first = item % tasks * per, last = std::min(active.size(), first + per);
        const std::size_t begin = ch * kChunk, end = std::min(m_, begin + kChunk);
        const int** l = &labels[ch * runs.size() + first];
        double** t = &slots[ch * runs.size() + first];
        for (std::size_t q = first; q < last; ++q) {
          Run& run = runs[active[q]];
          label(run, begin, end, &run.fresh[begin]);
          run.changed[ch] = !std::equal(&run.fresh[begin], &run.fresh[begin] + (end - begin), &run.labels[begin]);
          l[q - first] = &run.fresh[begin];
          t[q - first] = &run.partial[ch * slot];
          std::fill_n(t[q - first], slot, 0.0);
        }
        sum_chunk(begin, end - begin, last - first, l, t);
      });
      std::size_t still = 0;
      for (std::size_t r : active) {
        Run& run = runs[r];
        ++run.iterations;
        run.labels.swap(run.fresh);
        const bool changed = std::find(run.changed.begin(), run.changed.end(), 1) != run.changed.end();
        std::fill(sums.data.begin(), sums.data.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0.0);
        for (std::size_t ch = 0; ch < chunks_; ++ch) {
          const double* p = &run.partial[ch * slot];
          for (std::size_t c = 0; c < k_; ++c) {
            for (std::size_t j = 0; j < d_; ++j) sums(c, j) += p[c * stride_ + j];
            counts[c] += p[c * stride_ + d_];
          }
        }
        const bool relocated = relocate_empty(run.centres, run.labels, sums, counts);
        double shift = 0.0;
        for (std::size_t c = 0; c < k_; ++c) {
          if (counts[c] <= 0.0) continue;  // left empty by a relocation: keep the old centre
          for (std::size_t j = 0; j < d_; ++j) {
            const double updated = sums(c, j) / counts[c];
            shift += (updated - run.centres(c, j)) * (updated - run.centres(c, j));
            run.centres(c, j) = updated;
          }
        }
        const bool stop = (!relocated && !changed) || shift <= tol || run.iterations >= max_iter;
        if (!stop) active[still++] = r;
      }
      active.resize(still);
    }
  }

  // The centres moved after each run's last labelling: label once more so labels match the
  // centres, and keep the run of lowest inertia (the earliest on equal inertia). The inertia
  // adds each point's squared distance times its weight, in chunks of points, the chunks in
  // order.
  KMeansResult finish(std::vector<Run>& runs) const {
    const std::size_t a = runs.size();
    std::vector<double> inertia(chunks_ * a, 0.0);  // per chunk and run
    core::parallel_for(chunks_ * a, threads_, [&](std::size_t item) {
      const std::size_t r = item % a, begin = item / a * kChunk, end = std::min(m_, begin + kChunk);
      std::vector<double> dmin(padded(end - begin));
      nearest(begin, end, runs[r].centres, &runs[r].labels[begin], dmin.data());
      double sum = 0.0;
      if (p_.of)
        for (std::size_t u = begin; u < end; ++u) sum += dmin[u - begin] * p_.weight[u];
      else
        for (std::size_t u = begin; u < end; ++u) sum += dmin[u - begin];
      inertia[item] = sum;
    });
    std::size_t best = 0;
    double best_inertia = 0.0;
    for (std::size_t r = 0; r < a; ++r) {
      double total = 0.0;
      for (std::size_t ch = 0; ch < chunks_; ++ch) total += inertia[ch * a + r];
      if (r == 0 || total < best_inertia) {
        best = r;
        best_inertia = total;
      }
    }
    Run& run = runs[best];
    KMeansResult result;
    if (p_.of) {
      result.labels.resize(n_);
      for (std::size_t i = 0; i < n_; ++i) result.labels[i] = run.labels[p_.of[i]];
    } else {
      run.labels.resize(n_);
      result.labels = std::move(run.labels);
    }
    result.inertia = best_inertia;
    result.centers = std::move(run.centres);
    result.n_iter = run.iterations;
    return result;
  }

  const Points& p_;
  std::size_t m_, n_, d_, k_, chunks_, stride_;
  unsigned threads_;
  Kernels kernels_;
  float slope_;
  // The weighted points, in vectors of kLanes values aligned to their size.
  struct alignas(kLanes * sizeof(double)) Lanes {
    double v[kLanes] = {};
    double* data() { return v; }
    const double* data() const { return v; }
  };
  std::vector<Lanes> weighted_;
};

// Clusterings of the same points, one per options. Every restart of every clustering is seeded
// side by side (the largest cluster counts first: their seeding takes longest); then each
// clustering iterates in turn, its rounds spread over the threads.
template <std::size_t D>
std::vector<KMeansResult> run_many(const Points& p, std::span<const KMeansOptions> os, unsigned threads,
                                   double variance) {
  std::vector<Clustering<D>> clusterings;
  clusterings.reserve(os.size());
  for (const KMeansOptions& o : os) clusterings.emplace_back(p, o, threads);
  std::vector<std::vector<typename Clustering<D>::Run>> runs(os.size());
  std::vector<std::pair<std::size_t, std::size_t>> restarts;  // clustering, restart
  for (std::size_t c = 0; c < os.size(); ++c) {
    runs[c].resize(static_cast<std::size_t>(os[c].n_init));
    for (std::size_t r = 0; r < runs[c].size(); ++r) restarts.emplace_back(c, r);
  }
  std::stable_sort(restarts.begin(), restarts.end(),
                   [&](const auto& a, const auto& b) { return os[a.first].n_clusters > os[b.first].n_clusters; });
  core::parallel_for(restarts.size(), threads, [&](std::size_t i) {
    const auto [c, r] = restarts[i];
    runs[c][r] = clusterings[c].seeded(os[c], r);
  });
  std::vector<KMeansResult> out;
  for (std::size_t c = 0; c < os.size(); ++c)
    out.push_back(clusterings[c].complete(runs[c], os[c], os[c].tol * variance));
  return out;
}

std::vector<KMeansResult> run_all(const Points& p, std::span<const KMeansOptions> os, unsigned threads,
                                  double variance) {
  switch (p.rows.cols) {
    case 1: return run_many<1>(p, os, threads, variance);
    case 2: return run_many<2>(p, os, threads, variance);
    case 3: return run_many<3>(p, os, threads, variance);
    case 4: return run_many<4>(p, os, threads, variance);
    case 5: return run_many<5>(p, os, threads, variance);
    case 6: return run_many<6>(p, os, threads, variance);
    case 7: return run_many<7>(p, os, threads, variance);
    case 8: return run_many<8>(p, os, threads, variance);
    default: return run_many<0>(p, os, threads, variance);
  }
}

void check_options(const KMeansOptions& options, std::size_t cols, std::size_t rows) {
  if (options.n_clusters < 1) throw std::invalid_argument("kmeans: n_clusters must be at least 1");
  if (options.n_init < 1) throw std::invalid_argument("kmeans: n_init must be at least 1");
  if (options.max_iter < 1) throw std::invalid_argument("kmeans: max_iter must be at least 1");
  if (!(options.tol >= 0.0)) throw std::invalid_argument("kmeans: tol must not be negative");
  if (cols == 0) throw std::invalid_argument("kmeans: no columns");
  if (rows < static_cast<std::size_t>(options.n_clusters))
    throw std::invalid_argument("kmeans: fewer rows than clusters");
}

void check_values(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) throw std::invalid_argument("kmeans: non-finite value");
}

// The mean column variance scales every clustering's tolerance; the threads are the first
// options'.
std::vector<KMeansResult> cluster(const Points& p, std::span<const KMeansOptions> options) {
  return run_all(p, options, core::resolve_threads(options.front().threads), mean_variance(p.data));
}

// Hash of a row's bits.
std::uint64_t row_hash(const double* r, std::size_t cols) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (std::size_t j = 0; j < cols; ++j) h = mix64(h ^ std::bit_cast<std::uint64_t>(r[j]));
  return h;
}

}  // namespace

KMeansResult kmeans(const Matrix& x, const KMeansOptions& options) {
  check_options(options, x.cols, x.rows);
  check_values(x.data);
  Points p{x, x, to_blocks(x), nullptr, {}, {}, {}};
  add_screen(p);
  return cluster(p, std::span<const KMeansOptions>(&options, 1)).front();
}

std::vector<KMeansResult> kmeans(const Matrix& x, const DistinctRows& distinct,
                                 std::span<const KMeansOptions> options) {
  if (options.empty()) return {};
  for (const KMeansOptions& o : options) check_options(o, x.cols, x.rows);
  check_values(x.data);
  if (distinct.of.size() != x.rows || distinct.rows.cols != x.cols)
    throw std::invalid_argument("kmeans: the distinct rows are not those of the data");
  for (std::uint32_t u : distinct.of)
    if (u >= distinct.rows.rows) throw std::invalid_argument("kmeans: the distinct rows are not those of the data");
  Points p{x, distinct.rows, to_blocks(distinct.rows), distinct.of.data(), std::vector<double>(distinct.rows.rows), {}, {}};
  for (std::uint32_t u : distinct.of) p.weight[u] += 1.0;
  add_screen(p);
  return cluster(p, options);
}

KMeansResult kmeans(const Matrix& x, const DistinctRows& distinct, const KMeansOptions& options) {
  return kmeans(x, distinct, std::span<const KMeansOptions>(&options, 1)).front();
}

DistinctRows distinct_rows(const Matrix& x, unsigned threads) {
  const std::size_t n = x.rows, cols = x.cols, bytes = cols * sizeof(double);
  if (n >= std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("distinct_rows: too many rows");
  constexpr std::size_t kBlock = 1 << 16;      // rows hashed or sorted by one task
  constexpr std::size_t kPartition = 2048;     // rows per partition, about: its table stays in cache
  constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::uint64_t> hash(n);
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) hash[i] = row_hash(&x.data[i * cols], cols);
  });
  // Rows by partition (the hash's top bits), in row order within each: every block counts its
  // rows per partition, then writes them after the earlier blocks' rows of the same partition.
  const int bits = std::max(0, static_cast<int>(std::bit_width(n / kPartition)) - 1);
  const std::size_t partitions = std::size_t{1} << bits;
  auto partition_of = [bits](std::uint64_t h) { return bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> (64 - bits)); };
  std::vector<std::size_t> at(blocks * partitions, 0), start(partitions + 1, 0);
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) ++at[b * partitions + partition_of(hash[i])];
  });
  for (std::size_t p = 0, sum = 0; p < partitions; ++p) {
    start[p] = sum;
    for (std::size_t b = 0; b < blocks; ++b) sum += std::exchange(at[b * partitions + p], sum);
    start[p + 1] = sum;
  }
  std::vector<std::uint32_t> order(n);
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    for (std::size_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i)
      order[at[b * partitions + partition_of(hash[i])]++] = static_cast<std::uint32_t>(i);
  });
  // The first row equal bit for bit to each row, partition by partition.
  std::vector<std::uint32_t> first(n);
  core::parallel_for(partitions, threads, [&](std::size_t p) {
    const std::size_t lo = start[p], hi = start[p + 1];
    if (lo == hi) return;
    std::vector<std::uint32_t> table(std::bit_ceil(2 * (hi - lo)), kFree);  // open addressing
    const std::size_t mask = table.size() - 1;
    for (std::size_t e = lo; e < hi; ++e) {
      const std::uint32_t row = order[e];
      const double* r = &x.data[row * cols];
      for (std::size_t s = hash[row] & mask;; s = (s + 1) & mask) {
        const std::uint32_t other = table[s];
        if (other == kFree) {
          table[s] = first[row] = row;
          break;
        }
        if (hash[other] == hash[row] && (bytes == 0 || std::memcmp(&x.data[other * cols], r, bytes) == 0)) {
          first[row] = other;
          break;
        }
      }
    }
  });
  // Points numbered in the order first seen.
  DistinctRows out{Matrix{0, cols, {}}, std::vector<std::uint32_t>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] == i) {
      out.of[i] = static_cast<std::uint32_t>(out.rows.rows++);
    } else {
      out.of[i] = out.of[first[i]];
    }
  }
  out.rows.data.resize(out.rows.rows * cols);
  for (std::size_t i = 0, u = 0; i < n; ++i)
    if (first[i] == i) std::copy_n(&x.data[i * cols], cols, &out.rows.data[u++ * cols]);
  return out;
}

bool kmeans_uses_wide_vectors() { return wide_available() && !portable_forced; }
void kmeans_force_portable(bool on) { portable_forced = on; }

}  // namespace hv::ml
