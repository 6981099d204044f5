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

inline double sq_dist(const double* a, const double* b, std::size_t d) {
  double s = 0.0;
  for (std::size_t j = 0; j < d; ++j) {
    const double t = a[j] - b[j];
    s += t * t;
  }
  return s;
}

// Mean over columns of the population variance of each column.
double mean_variance(const Matrix& x) {
  const double n = static_cast<double>(x.rows);
  double total = 0.0;
  for (std::size_t c = 0; c < x.cols; ++c) {
    double m = 0.0;
    for (std::size_t r = 0; r < x.rows; ++r) m += x(r, c);
    m /= n;
    double ss = 0.0;
    for (std::size_t r = 0; r < x.rows; ++r) ss += (x(r, c) - m) * (x(r, c) - m);
    total += ss / n;
  }
  return total / static_cast<double>(x.cols);
}

// Greedy k-means++: each new centre is the best of 2 + floor(ln k) candidates drawn with
// probability proportional to the squared distance to the nearest centre chosen so far, "best"
// meaning the lowest resulting potential (sum of squared distances to the nearest centre).
Matrix seed_centres(const Matrix& x, int k, Rng& rng) {
  const std::size_t n = x.rows, d = x.cols;
  const int trials = 2 + static_cast<int>(std::log(static_cast<double>(k)));
  Matrix centres = Matrix::zeros(static_cast<std::size_t>(k), d);
  std::vector<double> closest(n), cumulative(n), candidate(n), best_candidate(n);

  const std::size_t first = rng.below(n);
  std::copy_n(&x.data[first * d], d, centres.row(0).begin());
  double potential = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    closest[i] = sq_dist(&x.data[i * d], &x.data[first * d], d);
    potential += closest[i];
  }
  for (int c = 1; c < k; ++c) {
    double run = 0.0;
    for (std::size_t i = 0; i < n; ++i) cumulative[i] = run += closest[i];
    double best_potential = std::numeric_limits<double>::infinity();
    std::size_t best = 0;
    for (int t = 0; t < trials; ++t) {
      const double target = rng.uniform() * potential;
      // The first row whose cumulative weight exceeds the target: rows at distance 0 never win.
      auto it = std::upper_bound(cumulative.begin(), cumulative.end(), target);
      const std::size_t id = std::min<std::size_t>(static_cast<std::size_t>(it - cumulative.begin()), n - 1);
      double pot = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        candidate[i] = std::min(closest[i], sq_dist(&x.data[i * d], &x.data[id * d], d));
        pot += candidate[i];
      }
      if (pot < best_potential) {
        best_potential = pot;
        best = id;
        std::swap(candidate, best_candidate);
      }
    }
    std::copy_n(&x.data[best * d], d, centres.row(static_cast<std::size_t>(c)).begin());
    std::swap(closest, best_candidate);
    potential = best_potential;
  }
  return centres;
}

// Labels every row with its nearest centre (the lowest index on ties); returns the inertia.
double assign(const Matrix& x, const Matrix& centres, std::vector<int>& labels) {
  const std::size_t n = x.rows, d = x.cols, k = centres.rows;
  double inertia = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = &x.data[i * d];
    double best = sq_dist(row, &centres.data[0], d);
    int label = 0;
    for (std::size_t c = 1; c < k; ++c) {
      const double dist = sq_dist(row, &centres.data[c * d], d);
      if (dist < best) {
        best = dist;
        label = static_cast<int>(c);
      }
    }
    labels[i] = label;
    inertia += best;
  }
  return inertia;
}

// An empty cluster takes the row farthest from its own centre; that row's old cluster gives
// it up. Returns whether any cluster was empty.
bool relocate_empty(const Matrix& x, const Matrix& centres, const std::vector<int>& labels,
                    Matrix& sums, std::vector<double>& counts) {
  const std::size_t d = x.cols, k = centres.rows;
  std::vector<std::size_t> empty;
  for (std::size_t c = 0; c < k; ++c)
    if (counts[c] == 0.0) empty.push_back(c);
  if (empty.empty()) return false;
  std::vector<double> dist(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i)
    dist[i] = sq_dist(&x.data[i * d], &centres.data[static_cast<std::size_t>(labels[i]) * d], d);
  std::vector<std::size_t> far(x.rows);
  std::iota(far.begin(), far.end(), std::size_t{0});
  const std::size_t m = std::min(empty.size(), far.size());
  std::partial_sort(far.begin(), far.begin() + static_cast<std::ptrdiff_t>(m), far.end(),
                    [&](std::size_t a, std::size_t b) {
                      return dist[a] != dist[b] ? dist[a] > dist[b] : a < b;
                    });
  for (std::size_t e = 0; e < m; ++e) {
    const std::size_t row = far[e], to = empty[e];
    const auto from = static_cast<std::size_t>(labels[row]);
    for (std::size_t j = 0; j < d; ++j) {
      sums(from, j) -= x(row, j);
      sums(to, j) = x(row, j);
    }
    counts[from] -= 1.0;
    counts[to] = 1.0;
  }
  return true;
}

KMeansResult lloyd(const Matrix& x, Matrix centres, int max_iter, double tol) {
  const std::size_t n = x.rows, d = x.cols, k = centres.rows;
  std::vector<int> labels(n, -1), previous(n, -1);
  Matrix sums = Matrix::zeros(k, d);
  std::vector<double> counts(k);
  int iterations = 0;
  for (int it = 0; it < max_iter; ++it) {
    iterations = it + 1;
    assign(x, centres, labels);
    std::fill(sums.data.begin(), sums.data.end(), 0.0);
    std::fill(counts.begin(), counts.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<std::size_t>(labels[i]);
      counts[c] += 1.0;
      for (std::size_t j = 0; j < d; ++j) sums(c, j) += x(i, j);
    }
    const bool relocated = relocate_empty(x, centres, labels, sums, counts);
    double shift = 0.0;
    for (std::size_t c = 0; c < k; ++c) {
      if (counts[c] <= 0.0) continue;  // left empty by a relocation: keep the old centre
      for (std::size_t j = 0; j < d; ++j) {
        const double updated = sums(c, j) / counts[c];
        shift += (updated - centres(c, j)) * (updated - centres(c, j));
        centres(c, j) = updated;
      }
    }
    if (!relocated && labels == previous) break;
    if (shift <= tol) break;
    std::swap(labels, previous);
  }
  // The centres moved after the last labelling: label once more so labels match the centres.
  KMeansResult result;
  result.labels.assign(n, 0);
  result.inertia = assign(x, centres, result.labels);
  result.centers = std::move(centres);
  result.n_iter = iterations;
  return result;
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
  std::mutex best_mutex;
  KMeansResult best;
  int best_index = -1;
  parallel_for(static_cast<std::size_t>(options.n_init), options.threads, [&](std::size_t run) {
    Rng rng(options.random_state, run);
    KMeansResult r = lloyd(x, seed_centres(x, options.n_clusters, rng), options.max_iter, tol);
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
