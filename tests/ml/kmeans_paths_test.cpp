// The ways k-means can compute the same clustering: once per distinct row for data with repeated
// rows, and with the portable or the processor's wide vector loops. The vector loops must give
// the labels, centres and inertia of the plain computation bit for bit. Once per distinct row,
// the centres are sums of the distinct rows times their counts, which rounds differently from
// adding every row in turn: the labels and the iteration count must stay those of
// the plain computation, the centres and the inertia equal it to within a few units in the last
// place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "gen/generator.hpp"
#include "ml/kmeans.hpp"
#include "ml/scaler.hpp"

namespace {

using hv::ml::DistinctRows;
using hv::ml::KMeansOptions;
using hv::ml::KMeansResult;
using hv::ml::Matrix;

// The standardised inputs of every generated pass, repeated combinations included (the family
// clustering sees these), or the six metrics when `metrics` is set.
Matrix passes(std::uint64_t seed, std::size_t n, int inputs, bool metrics) {
  hv::gen::GenOptions o;
  o.seed = seed;
  o.passes = n;
  o.inputs = inputs;
  o.revisit = 0.6;
  hv::gen::PassGenerator gen(o);
  std::vector<double> values;
  std::size_t cols = 0;
  hv::gen::Pass p;
  while (gen.next(p)) {
    std::vector<double> row = p.inputs;
    if (metrics) row = {p.profit_factor, p.recovery_factor, p.sharpe, p.equity_dd, p.trades, p.profit};
    cols = row.size();
    values.insert(values.end(), row.begin(), row.end());
  }
  return hv::ml::standard_scale(Matrix{values.size() / cols, cols, values});
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same(const KMeansResult& a, const KMeansResult& b, const char* what) {
  EXPECT_EQ(a.labels, b.labels) << what;
  EXPECT_EQ(a.n_iter, b.n_iter) << what;
  EXPECT_TRUE(same_bits(a.inertia, b.inertia)) << what << ": " << a.inertia << " vs " << b.inertia;
  ASSERT_EQ(a.centers.data.size(), b.centers.data.size()) << what;
  for (std::size_t v = 0; v < a.centers.data.size(); ++v)
    EXPECT_TRUE(same_bits(a.centers.data[v], b.centers.data[v])) << what << ": centre value " << v;
}

// Relative to the largest magnitude of the pair; 1e-12 is far above the rounding of sums over a
// few thousand rows and far below any real difference between two clusterings.
void expect_close(double a, double b, double scale, const char* what, std::size_t v) {
  EXPECT_LE(std::fabs(a - b), 1e-12 * scale) << what << ": value " << v << ", " << a << " vs " << b;
}

void expect_same_labels(const KMeansResult& distinct, const KMeansResult& plain, const char* what) {
  EXPECT_EQ(distinct.labels, plain.labels) << what;
  EXPECT_EQ(distinct.n_iter, plain.n_iter) << what;
  expect_close(distinct.inertia, plain.inertia, std::fabs(plain.inertia), what, 0);
  ASSERT_EQ(distinct.centers.data.size(), plain.centers.data.size()) << what;
  double scale = 0.0;
  for (double c : plain.centers.data) scale = std::max(scale, std::fabs(c));
  for (std::size_t v = 0; v < plain.centers.data.size(); ++v)
    expect_close(distinct.centers.data[v], plain.centers.data[v], scale, what, v);
}

struct Case {
  std::uint64_t seed;
  std::size_t passes;
  int inputs;
  bool metrics;
  int k, n_init;
};

// Family-style clustering of inputs (few distinct combinations, many repeats), widths 1 to 9
// (past the unrolled ones), and metrics.
const Case kCases[] = {
    {11, 6000, 4, false, 2, 5}, {12, 6000, 7, false, 3, 5}, {13, 5000, 2, false, 4, 5},
    {14, 3000, 1, false, 3, 5}, {15, 4000, 9, false, 4, 3}, {16, 5000, 6, true, 5, 4},
};

}  // namespace

TEST(KMeansPaths, DistinctRowsAreGroupedBitForBit) {
  const Matrix x{6, 2, {1, 2, 3, 4, 1, 2, -0.0, 0, 0, 0, 3, 4}};
  const DistinctRows d = hv::ml::distinct_rows(x);
  // -0 and 0 differ in their bits, so those rows stay apart; first-seen order.
  EXPECT_EQ(d.rows.rows, 4u);
  EXPECT_EQ(d.rows.data, (std::vector<double>{1, 2, 3, 4, -0.0, 0, 0, 0}));
  EXPECT_TRUE(std::signbit(d.rows(2, 0)));
  EXPECT_EQ(d.of, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 1}));
}

TEST(KMeansPaths, OncePerDistinctRowEqualsEveryRow) {
  for (const Case& c : kCases) {
    const Matrix x = passes(c.seed, c.passes, c.inputs, c.metrics);
    const DistinctRows d = hv::ml::distinct_rows(x);
    if (!c.metrics) {
      ASSERT_LT(d.rows.rows * 2, x.rows) << "seed " << c.seed << ": too few repeats to matter, " << d.rows.rows << " of " << x.rows;
    }
    const KMeansOptions o{.n_clusters = c.k, .n_init = c.n_init, .threads = 3};
    expect_same_labels(hv::ml::kmeans(x, d, o), hv::ml::kmeans(x, o), "distinct rows");
  }
  // Nine equal rows and one apart, three clusters: seeding repeats a centre, and an empty
  // cluster is refilled from the rows.
  Matrix x = Matrix::zeros(10, 2);
  x(9, 0) = 5.0;
  const KMeansOptions o{.n_clusters = 3, .n_init = 3};
  expect_same_labels(hv::ml::kmeans(x, hv::ml::distinct_rows(x), o), hv::ml::kmeans(x, o), "one row apart");
}

// Clusterings of the same data asked together (different cluster counts, restarts, seeds and
// iteration limits) each equal the clustering asked alone, bit for bit.
TEST(KMeansPaths, ClusteringsTogetherEqualEachAlone) {
  const Matrix x = passes(21, 5000, 5, false);
  const DistinctRows d = hv::ml::distinct_rows(x);
  const std::vector<KMeansOptions> each = {{.n_clusters = 2, .n_init = 5, .threads = 3},
                                           {.n_clusters = 4, .n_init = 3, .random_state = 7},
                                           {.n_clusters = 3, .n_init = 5, .max_iter = 2}};
  const std::vector<KMeansResult> together = hv::ml::kmeans(x, d, each);
  ASSERT_EQ(together.size(), each.size());
  for (std::size_t i = 0; i < each.size(); ++i) expect_same(together[i], hv::ml::kmeans(x, d, each[i]), "together");
  EXPECT_THROW(hv::ml::kmeans(x, d, std::vector<KMeansOptions>{{.n_clusters = 2}, {.n_clusters = 0}}),
               std::invalid_argument);
}

TEST(KMeansPaths, PortableLoopsEqualWideOnes) {
  if (!hv::ml::kmeans_uses_wide_vectors()) GTEST_SKIP() << "this processor has no wide vector loops";
  for (const Case& c : kCases) {
    const Matrix x = passes(c.seed, c.passes, c.inputs, c.metrics);
    const DistinctRows d = hv::ml::distinct_rows(x);
    const KMeansOptions o{.n_clusters = c.k, .n_init = c.n_init};
    const KMeansResult wide = hv::ml::kmeans(x, o), wide_distinct = hv::ml::kmeans(x, d, o);
    hv::ml::kmeans_force_portable(true);
    const KMeansResult portable = hv::ml::kmeans(x, o), portable_distinct = hv::ml::kmeans(x, d, o);
    hv::ml::kmeans_force_portable(false);
    expect_same(portable, wide, "every row");
    expect_same(portable_distinct, wide_distinct, "distinct rows");
  }
}

// Points whose distances to two centres differ by less than single precision can tell: two
// groups mirrored about x0 = 0, between them mirrored points at x0 = +-j 1e-3 and +-j 1e-9, all
// shifted by `offset`. Shifted by 1000, floats cannot rank the centres of the points near the
// bisector (a screen without its margin mislabels hundreds of them). The wide loops screen the
// labelling in floats and must fall back to the doubles there, giving the portable clustering bit
// for bit.
TEST(KMeansPaths, PointsAtATieInFloatsGetTheDoubleLabels) {
  if (!hv::ml::kmeans_uses_wide_vectors()) GTEST_SKIP() << "this processor has no wide vector loops";
  for (const double offset : {0.0, 1000.0}) {
    std::vector<double> values;
    auto add_pair = [&](double across, int i) {
      const double along = std::sin(0.37 * i), third = std::cos(0.11 * i) * 1e-3;
      for (const double v : {-across, along, third, across, along, third}) values.push_back(v + offset);
    };
    for (int i = 0; i < 1000; ++i) add_pair(1.0 + 0.001 * i, i);
    for (int j = 0; j < 200; ++j) add_pair(j * 1e-3, j);
    for (int j = 0; j < 20; ++j) add_pair((j + 1) * 1e-9, j);
    const Matrix x{values.size() / 3, 3, values};
    for (const int k : {2, 3}) {
      const KMeansOptions o{.n_clusters = k, .n_init = 4, .max_iter = 50, .tol = 0.0};
      const KMeansResult wide = hv::ml::kmeans(x, o);
      hv::ml::kmeans_force_portable(true);
      const KMeansResult portable = hv::ml::kmeans(x, o);
      hv::ml::kmeans_force_portable(false);
      expect_same(portable, wide, offset == 0.0 ? "at 0" : "at 1000");
    }
  }
}

TEST(KMeansPaths, RejectsDistinctRowsOfOtherData) {
  const Matrix x{4, 1, {1, 2, 1, 3}};
  DistinctRows d = hv::ml::distinct_rows(x);
  EXPECT_THROW(hv::ml::kmeans(Matrix{3, 1, {1, 2, 1}}, d, {.n_clusters = 2}), std::invalid_argument);
  d.of[3] = 7;
  EXPECT_THROW(hv::ml::kmeans(x, d, {.n_clusters = 2}), std::invalid_argument);
}
