// The forest and its permutation importance, bit for bit: digests of every tree node, of the
// predictions and of the importances, taken before the fit and the prediction were made
// faster. A change in split order, tie order or summation order shows up here, even where the
// rounded shares of the analysis stay the same.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ml/forest.hpp"
#include "ml/permutation.hpp"
#include "ml/rng.hpp"

using namespace hv::ml;

namespace {

struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::uint64_t v) {
    for (int b = 0; b < 8; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
  }
  void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
  void add(int v) { add(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
};

// Grid inputs as an optimiser writes them (few levels, many ties, one repeated column), one
// continuous input, and a target that follows three inputs with noise.
struct Data {
  Matrix x;
  std::vector<double> y;
};

Data grid_data(std::size_t rows, std::uint64_t seed) {
  Rng rng(seed);
  const std::uint64_t levels[6] = {12, 5, 30, 3, 8, 20};
  Data d{Matrix::zeros(rows, 7), std::vector<double>(rows)};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < 6; ++c) d.x(r, c) = 0.5 * static_cast<double>(rng.below(levels[c]));
    d.x(r, 6) = rng.uniform();
    d.y[r] = std::sin(d.x(r, 0)) + 0.3 * d.x(r, 2) - (d.x(r, 3) > 0.5 ? 1.5 : 0.0) + 0.2 * rng.normal();
  }
  return d;
}

std::uint64_t forest_digest(const Forest& f) {
  Digest d;
  for (const Tree& t : f.trees) {
    d.add(static_cast<std::uint64_t>(t.nodes.size()));
    for (const TreeNode& n : t.nodes) {
      d.add(n.feature);
      d.add(n.threshold);
      d.add(n.left);
      d.add(n.value);
    }
  }
  return d.h;
}

std::uint64_t values_digest(const std::vector<double>& v) {
  Digest d;
  for (double x : v) d.add(x);
  return d.h;
}

}  // namespace

TEST(ForestDigest, BootstrapForestOnGridInputs) {
  const Data d = grid_data(3000, 11);
  const Forest f = fit_forest(d.x, d.y, {.n_estimators = 25, .min_samples_leaf = 3, .max_features = 0.6,
                                         .max_samples = 1500, .random_state = 42});
  EXPECT_EQ(forest_digest(f), 7738194676971190939ull);
  const Data probe = grid_data(700, 12);
  EXPECT_EQ(values_digest(predict(f, probe.x)), 14474777374632977955ull);
  const PermutationResult p = permutation_importance(f, probe.x, probe.y, {.n_repeats = 3, .random_state = 42});
  EXPECT_EQ(values_digest(p.importances.data), 8587687097350206780ull);
}

TEST(ForestDigest, WholeSampleForestWithLeavesOfOne) {
  const Data d = grid_data(800, 21);
  const Forest f = fit_forest(d.x, d.y, {.n_estimators = 6, .min_samples_leaf = 1, .max_features = 1.0,
                                         .bootstrap = false, .random_state = 7});
  EXPECT_EQ(forest_digest(f), 7088727579648009333ull);
  EXPECT_EQ(values_digest(predict(f, d.x)), 16524161419208497232ull);
}
