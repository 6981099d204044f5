#include "ml/kmeans.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::ml {

namespace {

constexpr std::size_t kLanes = 4;     // rows one distance loop handles at once
constexpr std::size_t kChunk = 8192;  // rows summed into one partial slot (a multiple of kLanes)

std::size_t padded(std::size_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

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

// Squared distances of the points of blocks [b0, b1) to `point`, into out[0 .. (b1-b0)*kLanes).
template <std::size_t D>
[[gnu::always_inline]] inline void distances_body(const double* soa, std::size_t d, std::size_t b0,
                                                  std::size_t b1, const double* point, double* out) {
  const std::size_t n = D ? D : d;
  for (std::size_t b = b0; b < b1; ++b) {
    Vec s;
    block_distance<D>(soa + b * n * kLanes, point, n, s);
    std::memcpy(out + (b - b0) * kLanes, &s, sizeof s);
  }
}

// Nearest of k centres (row after row, k x d) for the points of blocks [b0, b1): its index (the
// lowest on ties) into labels, its squared distance into dmin unless that is null.
template <std::size_t D>
[[gnu::always_inline]] inline void nearest_body(const double* soa, std::size_t d, std::size_t b0, std::size_t b1,
                                                const double* centres, std::size_t k, int* labels, double* dmin) {
  const std::size_t n = D ? D : d;
  for (std::size_t b = b0; b < b1; ++b) {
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

// Row i is point of[i]; `points` holds them padded (stride values each: the point, a 1,
// zeros) and `labels` their labels in every run side by side (all_runs per point), run q being
// run[q] among them.
template <std::size_t D>
[[gnu::always_inline]] inline void accumulate_points_body(const double* points, std::size_t rows,
                                                          const std::uint32_t* of, std::size_t runs,
                                                          const std::uint8_t* labels, std::size_t all_runs,
                                                          const std::size_t* run, double* const* slots) {
  constexpr std::size_t stride = slot_stride<D>();
  constexpr std::size_t ahead = 16;  // rows whose point and labels are fetched in advance
  Vec add;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i + ahead < rows) {
      __builtin_prefetch(points + of[i + ahead] * stride);
      __builtin_prefetch(labels + of[i + ahead] * all_runs);
    }
    const double* r = points + of[i] * stride;
    const std::uint8_t* l = labels + of[i] * all_runs;
    for (std::size_t q = 0; q < runs; ++q) {
      double* t = slots[q] + static_cast<std::size_t>(l[run[q]]) * stride;
      for (std::size_t v = 0; v < stride; v += kLanes) {
        std::memcpy(&add, r + v, sizeof add);
        add_to(t + v, add);
      }
    }
  }
}

using AccumulateRowsFn = void (*)(const double*, std::size_t, std::size_t, const int* const*, double* const*);
using AccumulatePointsFn = void (*)(const double*, std::size_t, const std::uint32_t*, std::size_t,
                                    const std::uint8_t*, std::size_t, const std::size_t*, double* const*);
using DistancesFn = void (*)(const double*, std::size_t, std::size_t, std::size_t, const double*, double*);
using NearestFn = void (*)(const double*, std::size_t, std::size_t, std::size_t, const double*, std::size_t,
                           int*, double*);

template <std::size_t D>
void distances_portable(const double* soa, std::size_t d, std::size_t b0, std::size_t b1, const double* point,
                        double* out) {
  distances_body<D>(soa, d, b0, b1, point, out);
}
template <std::size_t D>
void nearest_portable(const double* soa, std::size_t d, std::size_t b0, std::size_t b1, const double* centres,
                      std::size_t k, int* labels, double* dmin) {
  nearest_body<D>(soa, d, b0, b1, centres, k, labels, dmin);
}

template <std::size_t D>
void accumulate_rows_portable(const double* x, std::size_t rows, std::size_t runs, const int* const* labels,
                              double* const* slots) {
  accumulate_rows_body<D>(x, rows, runs, labels, slots);
}
template <std::size_t D>
void accumulate_points_portable(const double* points, std::size_t rows, const std::uint32_t* of, std::size_t runs,
                                const std::uint8_t* labels, std::size_t all_runs, const std::size_t* run,
                                double* const* slots) {
  accumulate_points_body<D>(points, rows, of, runs, labels, all_runs, run, slots);
}

#if defined(__x86_64__)
template <std::size_t D>
[[gnu::target("avx2")]] void accumulate_rows_wide(const double* x, std::size_t rows, std::size_t runs,
                                                  const int* const* labels, double* const* slots) {
  accumulate_rows_body<D>(x, rows, runs, labels, slots);
}
template <std::size_t D>
[[gnu::target("avx2")]] void accumulate_points_wide(const double* points, std::size_t rows, const std::uint32_t* of,
                                                    std::size_t runs, const std::uint8_t* labels,
                                                    std::size_t all_runs, const std::size_t* run,
                                                    double* const* slots) {
  accumulate_points_body<D>(points, rows, of, runs, labels, all_runs, run, slots);
}
template <std::size_t D>
[[gnu::target("avx2")]] void distances_wide(const double* soa, std::size_t d, std::size_t b0, std::size_t b1,
                                            const double* point, double* out) {
  distances_body<D>(soa, d, b0, b1, point, out);
}
template <std::size_t D>
[[gnu::target("avx2")]] void nearest_wide(const double* soa, std::size_t d, std::size_t b0, std::size_t b1,
                                          const double* centres, std::size_t k, int* labels, double* dmin) {
  nearest_body<D>(soa, d, b0, b1, centres, k, labels, dmin);
}
#endif

std::atomic<bool> portable_forced{false};

bool wide_available() {
#if defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

struct Kernels {
  DistancesFn distances;
  NearestFn nearest;
  AccumulateRowsFn accumulate_rows;      // null for the generic width
  AccumulatePointsFn accumulate_points;  // null for the generic width
};

template <std::size_t D>
Kernels kernels() {
  constexpr bool fixed = D > 0;
#if defined(__x86_64__)
  if (wide_available() && !portable_forced)
    return {distances_wide<D>, nearest_wide<D>, fixed ? accumulate_rows_wide<D> : nullptr,
            fixed ? accumulate_points_wide<D> : nullptr};
#endif
  return {distances_portable<D>, nearest_portable<D>, fixed ? accumulate_rows_portable<D> : nullptr,
          fixed ? accumulate_points_portable<D> : nullptr};
}

// ---- Clustering ----------------------------------------------------------------------------------

// What one clustering works on: the data rows, and the distinct points whose distances are
// computed (the data rows themselves unless rows repeat). Sums run over the data rows in order.
struct Points {
  const Matrix& data;        // n x d
  const Matrix& rows;        // m x d: the points
  std::vector<double> soa;   // the points in blocks for the distance loops
  const std::uint32_t* of;   // point of data row i; null when data row i is point i
  std::size_t point(std::size_t i) const { return of ? of[i] : i; }
};

std::vector<double> to_blocks(const Matrix& p) {
  std::vector<double> soa(padded(p.rows) * p.cols, 0.0);
  for (std::size_t i = 0; i < p.rows; ++i)
    for (std::size_t j = 0; j < p.cols; ++j) soa[((i / kLanes) * p.cols + j) * kLanes + i % kLanes] = p(i, j);
  return soa;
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

// The restarts of one clustering. They are seeded in parallel; then Lloyd's iterations of all
// of them run in step, each round labelling and summing every chunk of data for every restart
// still going, so a chunk is read from memory once per round and the rounds spread over all
// threads whatever the restarts' lengths. Every restart computes exactly what it would alone.
template <std::size_t D>
class Clustering {
public:
  Clustering(const Points& p, const KMeansOptions& o, unsigned threads)
      : p_(p), m_(p.rows.rows), n_(p.data.rows), d_(p.data.cols), k_(static_cast<std::size_t>(o.n_clusters)),
        chunks_((n_ + kChunk - 1) / kChunk), point_chunks_((m_ + kChunk - 1) / kChunk),
        stride_(D ? slot_stride<D>() : d_ + 1), threads_(threads), kernels_(kernels<D>()) {
    if (p_.of && D > 0) {  // the points as the sums read them: the point, a 1, zeros
      padded_points_.resize(m_ * stride_ / kLanes);
      for (std::size_t u = 0; u < m_; ++u) {
        double* r = padded_points_[u * stride_ / kLanes].data();
        std::copy_n(point_row(u), d_, r);
        r[d_] = 1.0;
      }
    }
  }

  KMeansResult run(const KMeansOptions& o, double tol) {
    std::vector<Run> runs(static_cast<std::size_t>(o.n_init));
    core::parallel_for(runs.size(), threads_, [&](std::size_t r) {
      Rng rng(o.random_state, r);
      runs[r].centres = seed_centres(rng);
    });
    lloyd(runs, o.max_iter, tol);
    return finish(runs);
  }

private:
  // One restart during Lloyd's iterations.
  struct Run {
    Matrix centres;
    std::vector<int> labels, fresh;  // per point, padded to whole blocks
    std::vector<double> partial;     // per chunk of data rows: k x stride_ sums and counts
    std::vector<char> changed;       // per chunk of points: a point changed its label
    int iterations = 0;
  };

  std::size_t dims() const { return D ? D : d_; }
  const double* point_row(std::size_t u) const { return &p_.rows.data[u * d_]; }
  const double* data_row(std::size_t i) const { return &p_.data.data[i * d_]; }

  // Squared distances of points [u0, u1) (u0 a multiple of kLanes) to `to`, into out[0 ..).
  void distances(std::size_t u0, std::size_t u1, const double* to, double* out) const {
    kernels_.distances(p_.soa.data(), d_, u0 / kLanes, (u1 + kLanes - 1) / kLanes, to, out);
  }
  // Nearest centre of points [u0, u1) into labels[0 ..) (and the squared distance into dmin[0 ..)).
  void nearest(std::size_t u0, std::size_t u1, const Matrix& centres, int* labels, double* dmin) const {
    kernels_.nearest(p_.soa.data(), d_, u0 / kLanes, (u1 + kLanes - 1) / kLanes, centres.data.data(), k_, labels,
                     dmin);
  }

  // Greedy k-means++: each new centre is the best of 2 + floor(ln k) candidates drawn with
  // probability proportional to the squared distance to the nearest centre chosen so far,
  // "best" meaning the lowest resulting potential (sum over the data rows of the squared
  // distance to the nearest centre). Every sum runs over the data rows in order, one term per
  // row; a distance is computed once per point.
  Matrix seed_centres(Rng& rng) {
    const auto trials = static_cast<std::size_t>(2 + static_cast<int>(std::log(static_cast<double>(k_))));
    Matrix centres = Matrix::zeros(k_, d_);
    std::vector<double> closest(padded(m_));
    std::vector<double> targets(trials), pots(trials);
    std::vector<std::size_t> by_target(trials), picks(trials);

    // Finds, for every target, the first row whose running sum of `closest` exceeds it, so a
    // row at distance 0 is never picked.
    std::size_t next = 0;
    auto draw_targets = [&](double potential) {
      for (auto& t : targets) t = rng.uniform() * potential;
      std::iota(by_target.begin(), by_target.end(), std::size_t{0});
      std::sort(by_target.begin(), by_target.end(),
                [&](std::size_t a, std::size_t b) { return targets[a] < targets[b]; });
      next = 0;
    };
    auto locate_all = [&] {
      double running = 0.0;
      for (std::size_t i = 0; i < n_ && next < trials; ++i) {
        running += closest[p_.point(i)];
        while (next < trials && running > targets[by_target[next]]) picks[by_target[next++]] = i;
      }
      for (; next < trials; ++next) picks[by_target[next]] = n_ - 1;
    };

    std::size_t chosen = rng.below(n_);
    std::copy_n(data_row(chosen), d_, centres.row(0).begin());
    distances(0, m_, centres.row(0).data(), closest.data());
    double potential = 0.0;
    for (std::size_t i = 0; i < n_; ++i) potential += closest[p_.point(i)];
    if (k_ > 1) {
      draw_targets(potential);
      locate_all();
    }
    // Candidate distances: for shared points all at once (the rows visit them in any order),
    // otherwise a chunk of rows at a time, summed while still in cache.
    const std::size_t span = p_.of ? padded(m_) : kChunk;
    std::vector<double> cand(trials * span);
    for (std::size_t c = 1; c < k_; ++c) {
      std::fill(pots.begin(), pots.end(), 0.0);
      if (p_.of) {
        for (std::size_t t = 0; t < trials; ++t) {
          double* ct = &cand[t * span];
          distances(0, m_, data_row(picks[t]), ct);
          for (std::size_t u = 0; u < m_; ++u) ct[u] = std::min(closest[u], ct[u]);
        }
        for (std::size_t i = 0; i < n_; ++i)
          for (std::size_t t = 0; t < trials; ++t) pots[t] += cand[t * span + p_.of[i]];
      } else {
        for (std::size_t base = 0; base < n_; base += kChunk) {
          const std::size_t end = std::min(n_, base + kChunk);
          for (std::size_t t = 0; t < trials; ++t) distances(base, end, data_row(picks[t]), &cand[t * span]);
          for (std::size_t i = base; i < end; ++i)
            for (std::size_t t = 0; t < trials; ++t) pots[t] += std::min(closest[i], cand[t * span + i - base]);
        }
      }
      std::size_t best = 0;
      for (std::size_t t = 1; t < trials; ++t)
        if (pots[t] < pots[best]) best = t;
      chosen = picks[best];
      potential = pots[best];
      std::copy_n(data_row(chosen), d_, centres.row(c).begin());
      // The distances to the nearest centre, now including the chosen one.
      if (p_.of) {
        std::copy_n(&cand[best * span], m_, closest.begin());
      } else {
        for (std::size_t base = 0; base < n_; base += kChunk) {
          const std::size_t end = std::min(n_, base + kChunk);
          distances(base, end, centres.row(c).data(), cand.data());
          for (std::size_t i = base; i < end; ++i) closest[i] = std::min(closest[i], cand[i - base]);
        }
      }
      if (c + 1 < k_) {
        draw_targets(potential);
        locate_all();
      }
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

  // Sums the rows of chunk ch per cluster into its slot of every run in `active`, rows in order
  // (the slots are added up in chunk order, so the totals are the same for any number of
  // threads), from the runs' fresh labels.
  void sum_chunk(std::size_t ch, std::vector<Run>& runs, const std::vector<std::size_t>& active,
                 const std::vector<std::uint8_t>& point_labels, const int** labels, double** slots) const {
    const std::size_t begin = ch * kChunk, rows = std::min(n_, begin + kChunk) - begin;
    const std::size_t slot = k_ * stride_;
    for (std::size_t q = 0; q < active.size(); ++q) {
      Run& run = runs[active[q]];
      slots[q] = &run.partial[ch * slot];
      std::fill_n(slots[q], slot, 0.0);
      labels[q] = p_.of ? run.fresh.data() : &run.fresh[begin];
    }
    if (!point_labels.empty()) {
      kernels_.accumulate_points(padded_points_.data()->data(), rows, p_.of + begin, active.size(),
                                 point_labels.data(), runs.size(), active.data(), slots);
      return;
    }
    if (!p_.of && kernels_.accumulate_rows) {
      kernels_.accumulate_rows(data_row(begin), rows, active.size(), labels, slots);
      return;
    }
    for (std::size_t i = 0; i < rows; ++i) {
      const double* r = data_row(begin + i);
      const std::size_t u = p_.point(begin + i);
      for (std::size_t q = 0; q < active.size(); ++q) {
        double* t = slots[q] + static_cast<std::size_t>(labels[q][u]) * stride_;
        for (std::size_t j = 0; j < d_; ++j) t[j] += r[j];
        t[d_] += 1.0;
      }
    }
  }

  // Lloyd's iterations of every run, in rounds: label and sum every chunk for every run still
  // going, then move each such run's centres and decide whether it stops. Nothing is allocated
  // per round (the relocation of an empty cluster, which is rare, aside).
  void lloyd(std::vector<Run>& runs, int max_iter, double tol) const {
    for (Run& run : runs) {
      run.labels.assign(padded(m_), -1);
      run.fresh.resize(padded(m_));
      run.partial.resize(chunks_ * k_ * stride_);
      run.changed.resize(point_chunks_);
    }
    std::vector<std::size_t> active(runs.size());
    std::iota(active.begin(), active.end(), std::size_t{0});
    // Shared points: every run's labels of a point side by side, so a row fetches them at once.
    const bool side_by_side = p_.of && kernels_.accumulate_points && k_ <= 256;
    std::vector<std::uint8_t> point_labels(side_by_side ? m_ * runs.size() : 0);
    Matrix sums = Matrix::zeros(k_, d_);
    std::vector<double> counts(k_);
    // Per chunk of data rows, room for every run's label and slot pointers.
    std::vector<const int*> labels(chunks_ * runs.size());
    std::vector<double*> slots(chunks_ * runs.size());
    while (!active.empty()) {
      // Label a chunk of points for every run, then (once all are labelled when rows share
      // points) sum the rows; when every row is its own point, both in one go while the chunk is
      // in cache. A chunk's labels are written by one thread.
      auto label = [&](std::size_t pc) {
        const std::size_t begin = pc * kChunk, end = std::min(m_, begin + kChunk);
        for (std::size_t r : active) {
          Run& run = runs[r];
          nearest(begin, end, run.centres, &run.fresh[begin], nullptr);
          run.changed[pc] = !std::equal(&run.fresh[begin], &run.fresh[begin] + (end - begin), &run.labels[begin]);
          if (!point_labels.empty())
            for (std::size_t u = begin; u < end; ++u)
              point_labels[u * runs.size() + r] = static_cast<std::uint8_t>(run.fresh[u]);
        }
      };
      auto sum = [&](std::size_t ch) {
        sum_chunk(ch, runs, active, point_labels, &labels[ch * runs.size()], &slots[ch * runs.size()]);
      };
      if (p_.of) {
        core::parallel_for(point_chunks_, threads_, label);
        core::parallel_for(chunks_, threads_, sum);
      } else {
        core::parallel_for(chunks_, threads_, [&](std::size_t ch) {
          label(ch);
          sum(ch);
        });
      }
      std::size_t still = 0;
      for (std::size_t r : active) {
        Run& run = runs[r];
        ++run.iterations;
        run.labels.swap(run.fresh);
        const bool changed = std::find(run.changed.begin(), run.changed.end(), 1) != run.changed.end();
        std::fill(sums.data.begin(), sums.data.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0.0);
        for (std::size_t ch = 0; ch < chunks_; ++ch) {
          const double* p = &run.partial[ch * k_ * stride_];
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
  // centres, and keep the run of lowest inertia (the earliest on equal inertia).
  KMeansResult finish(std::vector<Run>& runs) const {
    const std::size_t a = runs.size();
    std::vector<double> inertia(chunks_ * a, 0.0);  // per chunk and run
    if (p_.of) {
      std::vector<std::vector<double>> dmin(a, std::vector<double>(padded(m_)));
      core::parallel_for(point_chunks_ * a, threads_, [&](std::size_t item) {
        const std::size_t r = item % a, begin = item / a * kChunk;
        nearest(begin, std::min(m_, begin + kChunk), runs[r].centres, &runs[r].labels[begin], &dmin[r][begin]);
      });
      core::parallel_for(chunks_ * a, threads_, [&](std::size_t item) {
        const std::size_t r = item % a, ch = item / a, end = std::min(n_, (ch + 1) * kChunk);
        for (std::size_t i = ch * kChunk; i < end; ++i) inertia[item] += dmin[r][p_.of[i]];
      });
    } else {
      core::parallel_for(chunks_ * a, threads_, [&](std::size_t item) {
        const std::size_t r = item % a, begin = item / a * kChunk, end = std::min(n_, begin + kChunk);
        std::vector<double> dmin(padded(end - begin));
        nearest(begin, end, runs[r].centres, &runs[r].labels[begin], dmin.data());
        for (std::size_t i = 0; i < end - begin; ++i) inertia[item] += dmin[i];
      });
    }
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
  std::size_t m_, n_, d_, k_, chunks_, point_chunks_, stride_;
  unsigned threads_;
  Kernels kernels_;
  // The padded points, in vectors of kLanes values aligned to their size.
  struct alignas(kLanes * sizeof(double)) Lanes {
    double v[kLanes] = {};
    double* data() { return v; }
    const double* data() const { return v; }
  };
  std::vector<Lanes> padded_points_;
};

KMeansResult run_all(const Points& p, const KMeansOptions& o, unsigned threads, double tol) {
  switch (p.rows.cols) {
    case 1: return Clustering<1>(p, o, threads).run(o, tol);
    case 2: return Clustering<2>(p, o, threads).run(o, tol);
    case 3: return Clustering<3>(p, o, threads).run(o, tol);
    case 4: return Clustering<4>(p, o, threads).run(o, tol);
    case 5: return Clustering<5>(p, o, threads).run(o, tol);
    case 6: return Clustering<6>(p, o, threads).run(o, tol);
    case 7: return Clustering<7>(p, o, threads).run(o, tol);
    case 8: return Clustering<8>(p, o, threads).run(o, tol);
    default: return Clustering<0>(p, o, threads).run(o, tol);
  }
}

void check(const KMeansOptions& options, std::size_t cols, std::size_t rows, const std::vector<double>& values) {
  if (options.n_clusters < 1) throw std::invalid_argument("kmeans: n_clusters must be at least 1");
  if (options.n_init < 1) throw std::invalid_argument("kmeans: n_init must be at least 1");
  if (options.max_iter < 1) throw std::invalid_argument("kmeans: max_iter must be at least 1");
  if (!(options.tol >= 0.0)) throw std::invalid_argument("kmeans: tol must not be negative");
  if (cols == 0) throw std::invalid_argument("kmeans: no columns");
  if (rows < static_cast<std::size_t>(options.n_clusters))
    throw std::invalid_argument("kmeans: fewer rows than clusters");
  for (double v : values)
    if (!std::isfinite(v)) throw std::invalid_argument("kmeans: non-finite value");
}

KMeansResult cluster(const Points& p, const KMeansOptions& options) {
  return run_all(p, options, core::resolve_threads(options.threads), options.tol * mean_variance(p.data));
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

}  // namespace

KMeansResult kmeans(const Matrix& x, const KMeansOptions& options) {
  check(options, x.cols, x.rows, x.data);
  const Points p{x, x, to_blocks(x), nullptr};
  return cluster(p, options);
}

KMeansResult kmeans(const Matrix& x, const DistinctRows& distinct, const KMeansOptions& options) {
  check(options, x.cols, x.rows, x.data);
  if (distinct.of.size() != x.rows || distinct.rows.cols != x.cols)
    throw std::invalid_argument("kmeans: the distinct rows are not those of the data");
  for (std::uint32_t u : distinct.of)
    if (u >= distinct.rows.rows) throw std::invalid_argument("kmeans: the distinct rows are not those of the data");
  const Points p{x, distinct.rows, to_blocks(distinct.rows), distinct.of.data()};
  return cluster(p, options);
}

DistinctRows distinct_rows(const Matrix& x) {
  if (x.rows >= std::numeric_limits<std::uint32_t>::max())
    throw std::invalid_argument("distinct_rows: too many rows");
  constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
  DistinctRows out{Matrix{0, x.cols, {}}, std::vector<std::uint32_t>(x.rows)};
  std::size_t capacity = 16;
  while (capacity < 2 * x.rows) capacity *= 2;
  std::vector<std::uint32_t> table(capacity, kFree);  // open addressing: a distinct row or free
  const std::size_t bytes = x.cols * sizeof(double);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double* r = &x.data[i * x.cols];
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (std::size_t j = 0; j < x.cols; ++j) {
      std::uint64_t w;
      std::memcpy(&w, r + j, sizeof w);
      h = mix(h ^ w);
    }
    for (std::size_t s = h & (capacity - 1);; s = (s + 1) & (capacity - 1)) {
      const std::uint32_t u = table[s];
      if (u == kFree) {
        table[s] = out.of[i] = static_cast<std::uint32_t>(out.rows.rows++);
        out.rows.data.insert(out.rows.data.end(), r, r + x.cols);
        break;
      }
      if (bytes == 0 || std::memcmp(out.rows.data.data() + u * x.cols, r, bytes) == 0) {
        out.of[i] = u;
        break;
      }
    }
  }
  return out;
}

bool kmeans_uses_wide_vectors() { return wide_available() && !portable_forced; }
void kmeans_force_portable(bool on) { portable_forced = on; }

}  // namespace hv::ml
