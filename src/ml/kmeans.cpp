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
        chunks_((x.rows + kChunk - 1) / kChunk), threads_(threads), dist_{x.cols},
        scratch_(chunks_ * k_), moved_(k_), half_gap_(k_), changed_(chunks_) {}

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

  // Nearest centre of a row (the lowest index on ties), its squared distance and the squared
  // distance to the second nearest.
  struct Nearest {
    std::size_t label;
    double best, second;
  };
  Nearest nearest(const double* r, double* dist) const {
    for (std::size_t c = 0; c < k_; ++c) dist[c] = dist_(r, centres_ + c * d_);
    // With one centre there is no runner-up: the largest finite value (not infinity, which
    // the bound arithmetic would turn into NaN) keeps every row where it is.
    Nearest n{0, dist[0], std::numeric_limits<double>::max()};
    for (std::size_t c = 1; c < k_; ++c) {
      if (dist[c] < n.best) {
        n.second = n.best;
        n.best = dist[c];
        n.label = c;
      } else if (dist[c] < n.second) {
        n.second = dist[c];
      }
    }
    return n;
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

  // Bounds are kept as floats rounded outwards, so they stay true bounds whatever the rounding;
  // a row keeps its label without a look at the other centres only when its bound clears the
  // threshold by a margin far above the rounding of the distances themselves. A tie is never
  // decided by a bound: it is always computed, and goes to the lowest index as before.
  // Rounding to a float moves a value by at most 2^-24 of itself; widening it first by
  // 2^-20 of itself (plus a little, for values near zero) keeps the float on the safe side.
  static float up(double v) { return static_cast<float>(v + std::fabs(v) * 0x1p-20 + 1e-30); }
  static float down(double v) { return static_cast<float>(v - std::fabs(v) * 0x1p-20 - 1e-30); }
  static bool clearly_below(double a, double b) { return a * (1.0 + kMargin) + kTiny < b * (1.0 - kMargin); }

  // Adds how far each centre moved to its running total and the largest move to the running
  // total of largest moves, and finds half the distance from each centre to its nearest other
  // centre. A row's bounds are stored net of these totals when they are computed, so moving
  // every bound is only adding the totals back when the bound is read.
  void prepare_bounds(const Matrix& old_centres, const Matrix& centres) {
    double largest = 0.0;
    for (std::size_t c = 0; c < k_; ++c) {
      const double moved = std::sqrt(dist_(&old_centres.data[c * d_], &centres.data[c * d_]));
      moved_[c] += moved;
      largest = std::max(largest, moved);
    }
    moved_most_ += largest;
    for (std::size_t c = 0; c < k_; ++c) {
      double closest = std::numeric_limits<double>::infinity();
      for (std::size_t o = 0; o < k_; ++o)
        if (o != c) closest = std::min(closest, dist_(&centres.data[c * d_], &centres.data[o * d_]));
      half_gap_[c] = 0.5 * std::sqrt(closest);
    }
  }

  // The label of row i under the current centres: kept when its bounds prove no other centre
  // can be as near (no other centre is nearer than the lower bound, nor than half the gap to
  // the label's nearest other centre), else computed from the distances. `exact` computes the
  // label's squared distance anyway and returns it (for the inertia); otherwise the return
  // value is meaningless.
  double assign(std::size_t i, bool first, bool exact, double* dist) {
    const double* r = row(i);
    if (!first) {
      const auto a = static_cast<std::size_t>(labels_[i]);
      const double u = static_cast<double>(upper_[i]) + moved_[a];
      const double m = std::max(half_gap_[a], static_cast<double>(lower_[i]) - moved_most_);
      if (clearly_below(u, m)) return exact ? dist_(r, centres_ + a * d_) : 0.0;
      const double dd = dist_(r, centres_ + a * d_);
      const double exact_u = std::sqrt(dd);
      upper_[i] = up(exact_u - moved_[a]);
      if (clearly_below(exact_u, m)) return dd;
    }
    const Nearest n = nearest(r, dist);
    labels_[i] = static_cast<int>(n.label);
    upper_[i] = up(std::sqrt(n.best) - moved_[n.label]);
    lower_[i] = down(std::sqrt(n.second) + moved_most_);
    return n.best;
  }

  // Labels the rows of every fixed-size chunk and sums them per cluster into that chunk's slot
  // (k x d sums, then k counts); the caller adds the slots up in chunk order, so the totals are
  // the same for any number of threads. Returns whether any row changed its label.
  bool assign_chunks(bool first) {
    const std::size_t slot = k_ * d_ + k_;
    std::fill(changed_.begin(), changed_.end(), 0);
    parallel_for(chunks_, threads_, [&](std::size_t ch) {
      double* sums = &partial_[ch * slot];
      double* counts = sums + k_ * d_;
      double* dist = &scratch_[ch * k_];
      std::fill(sums, sums + slot, 0.0);
      const std::size_t end = std::min(n_, (ch + 1) * kChunk);
      for (std::size_t i = ch * kChunk; i < end; ++i) {
        const int before = labels_[i];
        assign(i, first, false, dist);
        const auto c = static_cast<std::size_t>(labels_[i]);
        if (before != labels_[i]) changed_[ch] = 1;
        counts[c] += 1.0;
        const double* r = row(i);
        double* s = sums + c * d_;
        for (std::size_t j = 0; j < (D ? D : d_); ++j) s[j] += r[j];
      }
    });
    return std::find(changed_.begin(), changed_.end(), 1) != changed_.end();
  }

  // Lloyd's iterations with Hamerly's bounds: per row an upper bound on the distance to its
  // centre and one lower bound on the distance to every other centre, both moved by how far
  // the centres moved. The labels, sums and stopping rule are those of plain Lloyd.
  KMeansResult lloyd(Matrix centres, int max_iter, double tol) {
    labels_.assign(n_, -1);
    upper_.assign(n_, 0.0f);
    lower_.assign(n_, 0.0f);
    Matrix sums = Matrix::zeros(k_, d_);
    Matrix old = centres;
    std::vector<double> counts(k_);
    const std::size_t slot = k_ * d_ + k_;
    partial_.assign(chunks_ * slot, 0.0);
    int iterations = 0;
    std::fill(moved_.begin(), moved_.end(), 0.0);
    moved_most_ = 0.0;
    centres_ = centres.data.data();
    for (int it = 0; it < max_iter; ++it) {
      iterations = it + 1;
      const bool changed = assign_chunks(it == 0);
      std::fill(sums.data.begin(), sums.data.end(), 0.0);
      std::fill(counts.begin(), counts.end(), 0.0);
      for (std::size_t ch = 0; ch < chunks_; ++ch) {
        const double* p = &partial_[ch * slot];
        for (std::size_t v = 0; v < k_ * d_; ++v) sums.data[v] += p[v];
        for (std::size_t c = 0; c < k_; ++c) counts[c] += p[k_ * d_ + c];
      }
      const bool relocated = relocate_empty(centres, labels_, sums, counts);
      std::copy(centres.data.begin(), centres.data.end(), old.data.begin());
      double shift = 0.0;
      for (std::size_t c = 0; c < k_; ++c) {
        if (counts[c] <= 0.0) continue;  // left empty by a relocation: keep the old centre
        for (std::size_t j = 0; j < d_; ++j) {
          const double updated = sums(c, j) / counts[c];
          shift += (updated - centres(c, j)) * (updated - centres(c, j));
          centres(c, j) = updated;
        }
      }
      prepare_bounds(old, centres);
      if (!relocated && !changed) break;
      if (shift <= tol) break;
    }
    // The centres moved after the last labelling: label once more so labels match the centres.
    KMeansResult result;
    std::vector<double> inertia(chunks_, 0.0);
    parallel_for(chunks_, threads_, [&](std::size_t ch) {
      const std::size_t end = std::min(n_, (ch + 1) * kChunk);
      for (std::size_t i = ch * kChunk; i < end; ++i) inertia[ch] += assign(i, false, true, &scratch_[ch * k_]);
    });
    for (double v : inertia) result.inertia += v;
    result.labels = std::move(labels_);
    result.centers = std::move(centres);
    result.n_iter = iterations;
    return result;
  }

  static constexpr std::size_t kChunk = 8192;
  static constexpr double kMargin = 1e-9;   // relative: far above the rounding of a distance
  static constexpr double kTiny = 1e-150;   // so that two zero distances never clear
  const Matrix& x_;
  std::size_t n_, d_, k_, chunks_;
  unsigned threads_;
  SqDist<D> dist_;
  // State of one run of Lloyd's iterations, allocated once.
  std::vector<int> labels_;
  std::vector<float> upper_, lower_;
  std::vector<double> partial_, scratch_, moved_, half_gap_;
  std::vector<char> changed_;
  const double* centres_ = nullptr;  // the current centres, row after row
  double moved_most_ = 0.0;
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
