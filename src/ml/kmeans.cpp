#include "ml/kmeans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "ml/parallel.hpp"
#include "ml/rng.hpp"

namespace hv::ml {

namespace {

// Squared Euclidean distance. D > 0 fixes the column count at compile time so the loop unrolls
// (the common small widths); D == 0 reads it at run time.
template <std::size_t D>
struct SqDist {
  std::size_t d;
  double operator()(const double* a, const double* b) const {
    const std::size_t n = D ? D : d;
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double t = a[j] - b[j];
      s += t * t;
    }
    return s;
  }
};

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
  // `threads` label the rows of one restart in parallel.
  Restart(const Matrix& x, int k, unsigned threads)
      : x_(x), n_(x.rows), d_(x.cols), k_(static_cast<std::size_t>(k)),
        chunks_((x.rows + kChunk - 1) / kChunk), threads_(threads), dist_{x.cols} {}

  KMeansResult run(Rng& rng, int max_iter, double tol) { return lloyd(seed_centres(rng), max_iter, tol); }

private:
  const double* row(std::size_t i) const { return &x_.data[i * d_]; }

  // Greedy k-means++: each new centre is the best of 2 + floor(ln k) candidates drawn with
  // probability proportional to the squared distance to the nearest centre chosen so far,
  // "best" meaning the lowest resulting potential (sum of squared distances to the nearest
  // centre). Per centre one pass scores all candidates and one pass updates the distances
  // while locating the next candidates. Memory: one distance per row.
  Matrix seed_centres(Rng& rng) {
    const auto trials = static_cast<std::size_t>(2 + static_cast<int>(std::log(static_cast<double>(k_))));
    Matrix centres = Matrix::zeros(k_, d_);
    std::vector<double> closest(n_);
    std::vector<double> targets(trials), pots(trials);
    std::vector<std::size_t> by_target(trials), picks(trials);

    // Finds, for every target, the first row whose running sum of `closest` exceeds it, so a
    // row at distance 0 is never picked. Called with the running sum as it is built.
    std::size_t next = 0;
    auto draw_targets = [&](double potential) {
      for (auto& t : targets) t = rng.uniform() * potential;
      std::iota(by_target.begin(), by_target.end(), std::size_t{0});
      std::sort(by_target.begin(), by_target.end(),
                [&](std::size_t a, std::size_t b) { return targets[a] < targets[b]; });
      next = 0;
    };
    auto locate = [&](std::size_t i, double running) {
      while (next < trials && running > targets[by_target[next]]) picks[by_target[next++]] = i;
    };
    auto finish_locate = [&] {
      for (; next < trials; ++next) picks[by_target[next]] = n_ - 1;
    };

    std::size_t chosen = rng.below(n_);
    std::copy_n(row(chosen), d_, centres.row(0).begin());
    double potential = 0.0;
    for (std::size_t i = 0; i < n_; ++i) potential += closest[i] = dist_(row(i), row(chosen));
    if (k_ > 1) {  // the first candidates need the potential, so they take a pass of their own
      draw_targets(potential);
      double running = 0.0;
      for (std::size_t i = 0; i < n_ && next < trials; ++i) locate(i, running += closest[i]);
      finish_locate();
    }
    for (std::size_t c = 1; c < k_; ++c) {
      std::fill(pots.begin(), pots.end(), 0.0);
      for (std::size_t i = 0; i < n_; ++i)
        for (std::size_t t = 0; t < trials; ++t) pots[t] += std::min(closest[i], dist_(row(i), row(picks[t])));
      std::size_t best = 0;
      for (std::size_t t = 1; t < trials; ++t)
        if (pots[t] < pots[best]) best = t;
      chosen = picks[best];
      potential = pots[best];
      std::copy_n(row(chosen), d_, centres.row(c).begin());
      const bool more = c + 1 < k_;
      if (more) draw_targets(potential);
      double running = 0.0;
      for (std::size_t i = 0; i < n_; ++i) {
        closest[i] = std::min(closest[i], dist_(row(i), row(chosen)));
        if (more) locate(i, running += closest[i]);
      }
      if (more) finish_locate();
    }
    return centres;
  }

  // Nearest centre of a row (the lowest index on ties) and its squared distance.
  std::pair<std::size_t, double> nearest(const double* r, const Matrix& centres) const {
    double best = dist_(r, &centres.data[0]);
    std::size_t label = 0;
    for (std::size_t c = 1; c < k_; ++c) {
      const double dd = dist_(r, &centres.data[c * d_]);
      if (dd < best) {
        best = dd;
        label = c;
      }
    }
    return {label, best};
  }

  // An empty cluster takes the row farthest from its own centre; that row's old cluster gives
  // it up. Returns whether any cluster was empty.
  bool relocate_empty(const Matrix& centres, const std::vector<int>& labels, Matrix& sums,
                      std::vector<double>& counts) const {
    std::vector<std::size_t> empty;
    for (std::size_t c = 0; c < k_; ++c)
      if (counts[c] == 0.0) empty.push_back(c);
    if (empty.empty()) return false;
    std::vector<double> dist(n_);
    for (std::size_t i = 0; i < n_; ++i)
      dist[i] = dist_(row(i), &centres.data[static_cast<std::size_t>(labels[i]) * d_]);
    std::vector<std::size_t> far(n_);
    std::iota(far.begin(), far.end(), std::size_t{0});
    const std::size_t m = std::min(empty.size(), n_);
    std::partial_sort(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(m), far.end(),
                      [&](std::size_t a, std::size_t b) { return dist[a] != dist[b] ? dist[a] > dist[b] : a < b; });
    for (std::size_t e = 0; e < m; ++e) {
      const std::size_t r = far[e], to = empty[e];
      const auto from = static_cast<std::size_t>(labels[r]);
      for (std::size_t j = 0; j < d_; ++j) {
        sums(from, j) -= x_(r, j);
        sums(to, j) = x_(r, j);
      }
      counts[from] -= 1.0;
      counts[to] = 1.0;
    }
    return true;
  }

  // Labels the rows of every fixed-size chunk and sums them per cluster into that chunk's slot
  // (k x d sums, then k counts); the caller adds the slots up in chunk order, so the totals are
  // the same for any number of threads. Returns whether any row changed its label.
  bool assign_chunks(const Matrix& centres, std::vector<int>& labels, std::vector<double>& partial,
                     std::vector<char>& changed) const {
    const std::size_t slot = k_ * d_ + k_;
    std::fill(changed.begin(), changed.end(), 0);
    parallel_for(chunks_, threads_, [&](std::size_t ch) {
      double* sums = &partial[ch * slot];
      double* counts = sums + k_ * d_;
      std::fill(sums, sums + slot, 0.0);
      const std::size_t end = std::min(n_, (ch + 1) * kChunk);
      for (std::size_t i = ch * kChunk; i < end; ++i) {
        const double* r = row(i);
        const std::size_t c = nearest(r, centres).first;
        if (labels[i] != static_cast<int>(c)) changed[ch] = 1;
        labels[i] = static_cast<int>(c);
        counts[c] += 1.0;
        double* s = sums + c * d_;
        for (std::size_t j = 0; j < (D ? D : d_); ++j) s[j] += r[j];
      }
    });
    return std::find(changed.begin(), changed.end(), 1) != changed.end();
  }

  KMeansResult lloyd(Matrix centres, int max_iter, double tol) {
    std::vector<int> labels(n_, -1);
    Matrix sums = Matrix::zeros(k_, d_);
    std::vector<double> counts(k_);
    const std::size_t slot = k_ * d_ + k_;
    std::vector<double> partial(chunks_ * slot);
    std::vector<char> changed_chunks(chunks_);  // allocated once: nothing is allocated per iteration
    int iterations = 0;
    for (int it = 0; it < max_iter; ++it) {
      iterations = it + 1;
      const bool changed = assign_chunks(centres, labels, partial, changed_chunks);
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
      if (!relocated && !changed) break;
      if (shift <= tol) break;
    }
    // The centres moved after the last labelling: label once more so labels match the centres.
    KMeansResult result;
    result.labels.resize(n_);
    std::vector<double> inertia(chunks_, 0.0);
    parallel_for(chunks_, threads_, [&](std::size_t ch) {
      const std::size_t end = std::min(n_, (ch + 1) * kChunk);
      for (std::size_t i = ch * kChunk; i < end; ++i) {
        const auto [c, dd] = nearest(row(i), centres);
        result.labels[i] = static_cast<int>(c);
        inertia[ch] += dd;
      }
    });
    for (double v : inertia) result.inertia += v;
    result.centers = std::move(centres);
    result.n_iter = iterations;
    return result;
  }

  static constexpr std::size_t kChunk = 8192;
  const Matrix& x_;
  std::size_t n_, d_, k_, chunks_;
  unsigned threads_;
  SqDist<D> dist_;
};

KMeansResult run_restart(const Matrix& x, int k, unsigned threads, Rng& rng, int max_iter, double tol) {
  switch (x.cols) {
    case 1: return Restart<1>(x, k, threads).run(rng, max_iter, tol);
    case 2: return Restart<2>(x, k, threads).run(rng, max_iter, tol);
    case 3: return Restart<3>(x, k, threads).run(rng, max_iter, tol);
    case 4: return Restart<4>(x, k, threads).run(rng, max_iter, tol);
    case 5: return Restart<5>(x, k, threads).run(rng, max_iter, tol);
    case 6: return Restart<6>(x, k, threads).run(rng, max_iter, tol);
    case 7: return Restart<7>(x, k, threads).run(rng, max_iter, tol);
    case 8: return Restart<8>(x, k, threads).run(rng, max_iter, tol);
    default: return Restart<0>(x, k, threads).run(rng, max_iter, tol);
  }
}

}  // namespace

KMeansResult kmeans(const Matrix& x, const KMeansOptions& options) {
  if (options.n_clusters < 1) throw std::invalid_argument("kmeans: n_clusters must be at least 1");
  if (options.n_init < 1) throw std::invalid_argument("kmeans: n_init must be at least 1");
  if (options.max_iter < 1) throw std::invalid_argument("kmeans: max_iter must be at least 1");
  if (!(options.tol >= 0.0)) throw std::invalid_argument("kmeans: tol must not be negative");
  if (x.cols == 0) throw std::invalid_argument("kmeans: no columns");
  if (x.rows < static_cast<std::size_t>(options.n_clusters))
    throw std::invalid_argument("kmeans: fewer rows than clusters");
  for (double v : x.data)
    if (!std::isfinite(v)) throw std::invalid_argument("kmeans: non-finite value");

  const double tol = options.tol * mean_variance(x);
  // Threads go to restarts first; what is left over labels rows inside each restart.
  const unsigned threads = resolve_threads(options.threads);
  const auto outer = static_cast<unsigned>(std::min<std::size_t>(threads, static_cast<std::size_t>(options.n_init)));
  const unsigned inner = std::max(1u, threads / outer);
  std::mutex best_mutex;
  KMeansResult best;
  int best_index = -1;
  parallel_for(static_cast<std::size_t>(options.n_init), outer, [&](std::size_t run) {
    Rng rng(options.random_state, run);
    KMeansResult r = run_restart(x, options.n_clusters, inner, rng, options.max_iter, tol);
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

}  // namespace hv::ml
