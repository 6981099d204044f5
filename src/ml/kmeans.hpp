#pragma once
// k-means clustering: greedy k-means++ seeding (2 + floor(ln k) candidates per centre), n_init
// restarts of Lloyd's algorithm keeping the lowest inertia. Lloyd stops when the labels no longer
// change, or when the squared centre shift summed over centres is at most tol times the mean of
// the per-column variances of the data, or after max_iter iterations. Restart i draws from
// Rng(random_state, i), so results never depend on the thread count.
#include <cstdint>
#include <span>
#include <vector>

#include "ml/matrix.hpp"

namespace hv::ml {

struct KMeansOptions {
  int n_clusters = 8;
  int n_init = 10;
  int max_iter = 300;
  double tol = 1e-4;
  std::uint64_t random_state = 42;
  unsigned threads = 0;  // 0 = all processors: restarts are seeded in parallel, then every
                         // round of Lloyd's iterations spreads the rows of all restarts over them
};

struct KMeansResult {
  std::vector<int> labels;  // cluster of every row, 0 .. n_clusters-1
  Matrix centers;           // n_clusters x cols
  double inertia = 0.0;     // sum of squared distances of rows to their centre
  int n_iter = 0;           // Lloyd iterations of the kept run
};

// Throws std::invalid_argument when the data has fewer rows than n_clusters, no columns, or
// the options are out of range.
KMeansResult kmeans(const Matrix& x, const KMeansOptions& options);

// Data with repeated rows, held once each: row i of the data is rows.row(of[i]).
struct DistinctRows {
  Matrix rows;                   // every different row once, in the order first seen
  std::vector<std::uint32_t> of;  // one entry per data row
};

// Groups the rows of x that are equal bit for bit, on up to `threads` threads (0 = all
// processors); the result does not depend on their number.
DistinctRows distinct_rows(const Matrix& x, unsigned threads = 0);

// kmeans(x, options) computed once per distinct row; `distinct` is distinct_rows(x). The seeding
// picks the same rows; the centres are sums of the distinct rows times their counts, so they
// (and the inertia) can differ from the row-by-row sums in the last bits, and a row lying at a
// tie between two centres to within that rounding could be labelled the other way.
KMeansResult kmeans(const Matrix& x, const DistinctRows& distinct, const KMeansOptions& options);

// Several clusterings of the same data (one per options, e.g. per cluster count), each the same
// as kmeans(x, distinct, options[i]); the data is checked and measured once, and the restarts of
// all of them are seeded side by side, on the first options' threads.
std::vector<KMeansResult> kmeans(const Matrix& x, const DistinctRows& distinct,
                                 std::span<const KMeansOptions> options);

// Whether the distance loops use the processor's 256-bit vector instructions (detected at run
// time). Both ways give the same results bit for bit; `force_portable` chooses the portable
// loops, for tests and benchmarks that compare the two.
bool kmeans_uses_wide_vectors();
void kmeans_force_portable(bool on);

}  // namespace hv::ml
