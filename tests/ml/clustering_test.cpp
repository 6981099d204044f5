#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "ml/kmeans.hpp"
#include "ml/pca.hpp"
#include "ml/rng.hpp"
#include "ml/silhouette.hpp"

using namespace hv::ml;

namespace {

// `per` rows around each of `centres` (rows of a cols-wide matrix), with normal noise.
Matrix blobs(const std::vector<std::vector<double>>& centres, std::size_t per, double noise, std::uint64_t seed) {
  Rng rng(seed);
  const std::size_t cols = centres[0].size();
  Matrix x = Matrix::zeros(centres.size() * per, cols);
  for (std::size_t c = 0; c < centres.size(); ++c)
    for (std::size_t i = 0; i < per; ++i)
      for (std::size_t j = 0; j < cols; ++j) x(c * per + i, j) = centres[c][j] + noise * rng.normal();
  return x;
}

}  // namespace

TEST(KMeans, SeparatedBlobsAreRecoveredExactly) {
  const Matrix x = blobs({{0, 0}, {10, 0}, {0, 10}}, 40, 0.5, 1);
  const auto r = kmeans(x, {.n_clusters = 3, .n_init = 4});
  for (std::size_t c = 0; c < 3; ++c) {
    std::set<int> labels(r.labels.begin() + c * 40, r.labels.begin() + (c + 1) * 40);
    EXPECT_EQ(labels.size(), 1u) << "blob " << c << " was split";
  }
  EXPECT_EQ(std::set<int>(r.labels.begin(), r.labels.end()).size(), 3u);
  EXPECT_LT(r.inertia, 120 * 2 * 0.5 * 0.5 * 1.5);
}

TEST(KMeans, OneClusterHasTheTotalSumOfSquares) {
  const Matrix x{4, 1, {1, 2, 3, 6}};
  const auto r = kmeans(x, {.n_clusters = 1, .n_init = 2});
  EXPECT_DOUBLE_EQ(r.inertia, 14.0);  // mean 3: 4 + 1 + 0 + 9
  EXPECT_DOUBLE_EQ(r.centers(0, 0), 3.0);
}

TEST(KMeans, DuplicateRowsLeaveNoClusterBroken) {
  // Nine identical rows and one apart, three clusters: seeding repeats centres and Lloyd must
  // refill the empty clusters without losing rows.
  Matrix x = Matrix::zeros(10, 2);
  x(9, 0) = 5.0;
  const auto r = kmeans(x, {.n_clusters = 3, .n_init = 3});
  EXPECT_DOUBLE_EQ(r.inertia, 0.0);
  for (int l : r.labels) EXPECT_TRUE(l >= 0 && l < 3);
  EXPECT_NE(r.labels[0], r.labels[9]);
}

TEST(KMeans, RepeatableAndIndependentOfThreadCount) {
  const Matrix x = blobs({{0, 0, 0}, {3, 1, 0}, {1, 4, 2}, {5, 5, 5}}, 300, 1.5, 2);
  const auto one = kmeans(x, {.n_clusters = 4, .n_init = 6, .threads = 1});
  const auto again = kmeans(x, {.n_clusters = 4, .n_init = 6, .threads = 1});
  const auto all = kmeans(x, {.n_clusters = 4, .n_init = 6, .threads = 0});
  const auto four = kmeans(x, {.n_clusters = 4, .n_init = 6, .threads = 4});
  for (const auto* r : {&again, &all, &four}) {
    EXPECT_EQ(r->labels, one.labels);
    EXPECT_EQ(r->inertia, one.inertia);
    EXPECT_EQ(r->centers.data, one.centers.data);
  }
  const auto other_seed = kmeans(x, {.n_clusters = 4, .n_init = 1, .random_state = 7});
  EXPECT_GE(other_seed.inertia, one.inertia * (1 - 1e-12));  // more restarts never do worse here
}

TEST(KMeans, RowsLabelledInParallelGiveTheSameResult) {
  // Enough rows for several labelling chunks inside one restart.
  const Matrix x = blobs({{0, 0}, {2, 1}, {1, 3}}, 9000, 1.0, 5);
  const auto one = kmeans(x, {.n_clusters = 3, .n_init = 1, .threads = 1});
  const auto four = kmeans(x, {.n_clusters = 3, .n_init = 1, .threads = 4});
  EXPECT_EQ(four.labels, one.labels);
  EXPECT_EQ(four.inertia, one.inertia);
  EXPECT_EQ(four.centers.data, one.centers.data);
}

TEST(KMeans, RejectsBadInput) {
  const Matrix x{3, 1, {1, 2, 3}};
  EXPECT_THROW(kmeans(x, {.n_clusters = 4}), std::invalid_argument);
  EXPECT_THROW(kmeans(x, {.n_clusters = 0}), std::invalid_argument);
  EXPECT_THROW(kmeans(x, {.n_clusters = 2, .n_init = 0}), std::invalid_argument);
  EXPECT_THROW(kmeans(Matrix{3, 1, {1, std::nan(""), 3}}, {.n_clusters = 2}), std::invalid_argument);
}

TEST(Silhouette, TwoPairsOnALine) {
  // Rows 0, 1 against 10, 11: a = 1 for all; b = 10.5 for the outer rows, 9.5 for the inner.
  const Matrix x{4, 1, {0, 1, 10, 11}};
  const std::vector<int> labels{5, 5, 2, 2};
  const double want = (9.5 / 10.5 + 8.5 / 9.5) / 2;
  EXPECT_NEAR(silhouette_score(x, labels), want, 1e-15);
}

TEST(Silhouette, IndependentOfThreadCountAndRejectsDegenerateLabels) {
  const Matrix x = blobs({{0, 0}, {2, 2}, {4, 0}}, 150, 1.0, 3);
  std::vector<int> labels(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) labels[i] = static_cast<int>(i / 150);
  EXPECT_EQ(silhouette_score(x, labels, 1), silhouette_score(x, labels, 5));
  EXPECT_THROW(silhouette_score(x, std::vector<int>(x.rows, 1)), std::invalid_argument);
  std::vector<int> all_distinct(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) all_distinct[i] = static_cast<int>(i);
  EXPECT_THROW(silhouette_score(x, all_distinct), std::invalid_argument);
  EXPECT_THROW(silhouette_score(x, std::vector<int>{0, 1}), std::invalid_argument);
}

// Labellings scored together (2, 3 and 4 clusters of differing label values) each get the
// score they get alone, bit for bit: one labelling's sums never reach another's.
TEST(Silhouette, LabellingsScoredTogetherScoreAsAlone) {
  const Matrix x = blobs({{0, 0}, {2, 2}, {4, 0}, {0, 4}}, 60, 1.0, 7);
  std::vector<std::vector<int>> sets(3, std::vector<int>(x.rows));
  for (std::size_t i = 0; i < x.rows; ++i) {
    sets[0][i] = i % 2 ? 7 : -3;
    sets[1][i] = static_cast<int>(i / 60 % 3);
    sets[2][i] = 10 - static_cast<int>(i / 60);
  }
  const std::vector<double> together = silhouette_scores(x, sets, 3);
  ASSERT_EQ(together.size(), 3u);
  for (std::size_t l = 0; l < sets.size(); ++l) EXPECT_EQ(together[l], silhouette_score(x, sets[l], 1)) << l;
  EXPECT_NE(together[1], together[2]);
  sets[1].assign(x.rows, 4);
  EXPECT_THROW(silhouette_scores(x, sets), std::invalid_argument);
}

// Rows are scored several at a time; each must get, bit for bit, the score of the plain
// row-by-row formula with its sums taken in row order. 203 rows leave a short last group and a
// short last block; one cluster holds a single row (which scores 0). Both the vector and the
// portable loop are held to it.
TEST(Silhouette, RowsScoredSideBySideMatchThePlainFormula) {
  const Matrix x = blobs({{0, 0, 1}, {3, 1, 0}, {1, 4, 2}}, 67, 1.3, 11);  // 201 rows
  Matrix y{x.rows + 2, 3, x.data};
  for (double v : {9.0, 9.5, 9.25, -4.0, 0.5, 7.0}) y.data.push_back(v);
  std::vector<int> labels(y.rows);
  for (std::size_t i = 0; i < y.rows; ++i) labels[i] = static_cast<int>(i % 3);
  labels[y.rows - 1] = 8;
  const std::size_t n = y.rows, d = y.cols;
  const std::vector<int> ids{0, 1, 2, 8};
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> sums(ids.size(), 0.0), size(ids.size(), 0.0);
    std::size_t own = 0;
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (std::size_t c = 0; c < d; ++c) s += (y(i, c) - y(j, c)) * (y(i, c) - y(j, c));
      const std::size_t cj = std::find(ids.begin(), ids.end(), labels[j]) - ids.begin();
      sums[cj] += std::sqrt(s);
      size[cj] += 1.0;
      if (j == i) own = cj;
    }
    if (size[own] <= 1.0) continue;
    const double a = sums[own] / (size[own] - 1.0);
    double b = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < ids.size(); ++c)
      if (c != own) b = std::min(b, sums[c] / size[c]);
    total += std::max(a, b) > 0.0 ? (b - a) / std::max(a, b) : 0.0;
  }
  for (const bool portable : {false, true}) {
    silhouette_force_portable(portable);
    EXPECT_EQ(silhouette_score(y, labels, 1), total / static_cast<double>(n)) << portable;
    EXPECT_EQ(silhouette_score(y, labels, 4), total / static_cast<double>(n)) << portable;
  }
  silhouette_force_portable(false);
}

TEST(Pca, ProjectsOntoTheMainAxes) {
  // Points on the line y = 2x, each position once on either side of it (so the wobble is
  // uncorrelated with the position along the line).
  Matrix x = Matrix::zeros(50, 2);
  for (std::size_t i = 0; i < 50; ++i) {
    const double t = static_cast<double>(i / 2) - 12.0, w = (i % 2 ? 0.1 : -0.1);
    x(i, 0) = t - 2 * w;
    x(i, 1) = 2 * t + w;
  }
  const auto r = pca(x);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(r->components(0, 0), 1 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(r->components(0, 1), 2 / std::sqrt(5.0), 1e-12);
  for (std::size_t i = 0; i < 50; ++i) {
    EXPECT_NEAR(r->projected(i, 0), (static_cast<double>(i / 2) - 12.0) * std::sqrt(5.0), 1e-9);
    EXPECT_NEAR(std::abs(r->projected(i, 1)), 0.1 * std::sqrt(5.0), 1e-9);
  }
  EXPECT_GT(r->explained_variance[0], r->explained_variance[1]);
}

TEST(Pca, AbsentWhenItCannotBeComputed) {
  EXPECT_FALSE(pca(Matrix{3, 1, {1, 2, 3}}).has_value());
  EXPECT_FALSE(pca(Matrix{1, 3, {1, 2, 3}}).has_value());
  EXPECT_FALSE(pca(Matrix{2, 2, {1, 2, INFINITY, 3}}).has_value());
}
