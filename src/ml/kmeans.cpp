#include "ml/kmeans.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "ml/parallel.hpp"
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
    Vec label = {0.0, 0.0, 0.0, 0.0};
    block_distance<D>(block, centres, n, best);
    for (std::size_t c = 1; c < k; ++c) {
      block_distance<D>(block, centres + c * n, n, dd);
      const auto closer = dd < best;
      best = closer ? dd : best;
      label = closer ? Vec{} + static_cast<double>(c) : label;
    }
    for (std::size_t l = 0; l < kLanes; ++l) labels[(b - b0) * kLanes + l] = static_cast<int>(label[l]);
    if (dmin) std::memcpy(dmin + (b - b0) * kLanes, &best, sizeof best);
  }
}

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

#if defined(__x86_64__)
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
};

template <std::size_t D>
Kernels kernels() {
#if defined(__x86_64__)
  if (wide_available() && !portable_forced) return {distances_wide<D>, nearest_wide<D>};
#endif
  return {distances_portable<D>, nearest_portable<D>};
}

// ---- Clustering ----------------------------------------------------------------------------------

// What one clustering works on: the data rows, and the distinct points whose distances are
// computed (the data rows themselves unless rows repeat). Sums read the data rows, which stream
// in order; distances are computed per point.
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

template <std::size_t D>
class Restart {
public:
  // `threads` label the points of one restart in parallel.
  Restart(const Points& p, int k, unsigned threads)
      : p_(p), m_(p.rows.rows), n_(p.data.rows), d_(p.data.cols), k_(static_cast<std::size_t>(k)),
        chunks_((n_ + kChunk - 1) / kChunk), threads_(threads), kernels_(kernels<D>()) {}

  KMeansResult run(Rng& rng, int max_iter, double tol) { return lloyd(seed_centres(rng), max_iter, tol); }

private:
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

  // Sums the data rows of chunk ch per cluster into its slot (k x d sums, then k counts), rows
  // in order; the caller adds the slots up in chunk order, so the totals are the same for any
  // number of threads.
  void sum_chunk(std::size_t ch, const std::vector<int>& labels, double* slot) const {
    double* counts = slot + k_ * d_;
    std::fill(slot, counts + k_, 0.0);
    const std::size_t end = std::min(n_, (ch + 1) * kChunk);
    for (std::size_t i = ch * kChunk; i < end; ++i) {
      const auto c = static_cast<std::size_t>(labels[p_.point(i)]);
      counts[c] += 1.0;
      double* s = slot + c * d_;
      const double* r = data_row(i);
      for (std::size_t j = 0; j < dims(); ++j) s[j] += r[j];
    }
  }

  // Labels every point with its nearest centre into `fresh` and sums again the slot of every
  // chunk in which a row changed its label (the others hold the same sums as before, `labels`
  // being the previous labels). Returns whether any row changed.
  bool assign(const Matrix& centres, const std::vector<int>& labels, std::vector<int>& fresh,
              std::vector<char>& moved, std::vector<double>& partial, std::vector<char>& changed) const {
    const std::size_t slot = k_ * d_ + k_;
    if (!p_.of) {  // point i is row i: label and sum a chunk in one go
      parallel_for(chunks_, threads_, [&](std::size_t ch) {
        const std::size_t begin = ch * kChunk, end = std::min(n_, begin + kChunk);
        nearest(begin, end, centres, &fresh[begin], nullptr);
        changed[ch] = !std::equal(&fresh[begin], &fresh[begin] + (end - begin), &labels[begin]);
        if (changed[ch]) sum_chunk(ch, fresh, &partial[ch * slot]);
      });
    } else {
      parallel_for((m_ + kChunk - 1) / kChunk, threads_, [&](std::size_t pc) {
        const std::size_t begin = pc * kChunk, end = std::min(m_, begin + kChunk);
        nearest(begin, end, centres, &fresh[begin], nullptr);
        for (std::size_t u = begin; u < end; ++u) moved[u] = fresh[u] != labels[u];
      });
      parallel_for(chunks_, threads_, [&](std::size_t ch) {
        const std::size_t end = std::min(n_, (ch + 1) * kChunk);
        char any = 0;
        for (std::size_t i = ch * kChunk; i < end; ++i) any |= moved[p_.of[i]];
        changed[ch] = any;
        if (any) sum_chunk(ch, fresh, &partial[ch * slot]);
      });
    }
    return std::find(changed.begin(), changed.end(), 1) != changed.end();
  }

  KMeansResult lloyd(Matrix centres, int max_iter, double tol) {
    // Labels of the points, padded to whole blocks; nothing below is allocated per iteration
    // (the relocation of an empty cluster, which is rare, aside).
    std::vector<int> labels(padded(m_), -1), fresh(padded(m_));
    std::vector<char> moved(p_.of ? m_ : 0), changed(chunks_);
    Matrix sums = Matrix::zeros(k_, d_);
    std::vector<double> counts(k_);
    const std::size_t slot = k_ * d_ + k_;
    std::vector<double> partial(chunks_ * slot);
    int iterations = 0;
    for (int it = 0; it < max_iter; ++it) {
      iterations = it + 1;
      const bool any_changed = assign(centres, labels, fresh, moved, partial, changed);
      labels.swap(fresh);
      std::fill(sums.data.begin(), sums.data.end(), 0.0);
      std::fill(counts.begin(), counts.end(), 0.0);
      for (std::size_t ch = 0; ch < chunks_; ++ch) {
        const double* p = &partial[ch * slot];
        for (std::size_t v = 0; v < k_ * d_; ++v) sums.data[v] += p[v];
        for (std::size_t c = 0; c < k_; ++c) counts[c] += p[k_ * d_ + c];
      }
      const bool relocated = relocate_empty(centres, labels, sums, counts);
      double shift = 0.0;
      for (std::size_t c = 0; c < k_; ++c) {
        if (counts[c] <= 0.0) continue;  // left empty by a relocation: keep the old centre
        for (std::size_t j = 0; j < d_; ++j) {
          const double updated = sums(c, j) / counts[c];
          shift += (updated - centres(c, j)) * (updated - centres(c, j));
          centres(c, j) = updated;
        }
      }
      if (!relocated && !any_changed) break;
      if (shift <= tol) break;
    }
    // The centres moved after the last labelling: label once more so labels match the centres.
    std::vector<double> dmin(padded(m_));
    parallel_for((m_ + kChunk - 1) / kChunk, threads_, [&](std::size_t pc) {
      const std::size_t begin = pc * kChunk;
      nearest(begin, std::min(m_, begin + kChunk), centres, &labels[begin], &dmin[begin]);
    });
    KMeansResult result;
    result.labels.resize(n_);
    std::vector<double> inertia(chunks_, 0.0);
    parallel_for(chunks_, threads_, [&](std::size_t ch) {
      const std::size_t end = std::min(n_, (ch + 1) * kChunk);
      for (std::size_t i = ch * kChunk; i < end; ++i) {
        const std::size_t u = p_.point(i);
        result.labels[i] = labels[u];
        inertia[ch] += dmin[u];
      }
    });
    for (double v : inertia) result.inertia += v;
    result.centers = std::move(centres);
    result.n_iter = iterations;
    return result;
  }

  const Points& p_;
  std::size_t m_, n_, d_, k_, chunks_;
  unsigned threads_;
  Kernels kernels_;
};

KMeansResult run_restart(const Points& p, int k, unsigned threads, Rng& rng, int max_iter, double tol) {
  switch (p.rows.cols) {
    case 1: return Restart<1>(p, k, threads).run(rng, max_iter, tol);
    case 2: return Restart<2>(p, k, threads).run(rng, max_iter, tol);
    case 3: return Restart<3>(p, k, threads).run(rng, max_iter, tol);
    case 4: return Restart<4>(p, k, threads).run(rng, max_iter, tol);
    case 5: return Restart<5>(p, k, threads).run(rng, max_iter, tol);
    case 6: return Restart<6>(p, k, threads).run(rng, max_iter, tol);
    case 7: return Restart<7>(p, k, threads).run(rng, max_iter, tol);
    case 8: return Restart<8>(p, k, threads).run(rng, max_iter, tol);
    default: return Restart<0>(p, k, threads).run(rng, max_iter, tol);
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
  const double tol = options.tol * mean_variance(p.data);
  // Threads go to restarts first; what is left over labels points inside each restart.
  const unsigned threads = resolve_threads(options.threads);
  const auto outer = static_cast<unsigned>(std::min<std::size_t>(threads, static_cast<std::size_t>(options.n_init)));
  const unsigned inner = std::max(1u, threads / outer);
  std::mutex best_mutex;
  KMeansResult best;
  int best_index = -1;
  parallel_for(static_cast<std::size_t>(options.n_init), outer, [&](std::size_t run) {
    Rng rng(options.random_state, run);
    KMeansResult r = run_restart(p, options.n_clusters, inner, rng, options.max_iter, tol);
    std::lock_guard lock(best_mutex);
    // Lowest inertia wins; on equal inertia the earlier restart, whatever order runs finish in.
    const bool better = best_index < 0 || r.inertia < best.inertia ||
                        (r.inertia == best.inertia && static_cast<int>(run) < best_index);
    if (better) {
      best = std::move(r);
      best_index = static_cast<int>(run);
    }
  });
  return best;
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
