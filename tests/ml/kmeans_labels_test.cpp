// The labels k-means gives on generated exports, pinned by a digest: the assignment may be
// computed faster, but every row must keep the cluster it had. The cases cover the profile
// clustering (six metrics, 3 to 8 clusters, 10 restarts), the family clustering of inputs on a
// grid (many rows at exactly equal distances), a single column and a width past the unrolled
// ones.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "gen/generator.hpp"
#include "ml/kmeans.hpp"
#include "ml/scaler.hpp"

namespace {

using hv::ml::Matrix;

struct Case {
  std::uint64_t seed;
  std::size_t passes;
  int inputs;
  bool metrics, grid_inputs;  // which columns: the six metrics, the inputs
  bool fresh;                 // no revisited combinations: nearly every pass is distinct
  int k, n_init;
  std::uint64_t digest;  // of the labels, computed before the assignment was sped up
};

// Distinct rows of the chosen columns, standardised, in the order first seen.
Matrix generated(const Case& c) {
  hv::gen::GenOptions o;
  o.seed = c.seed;
  o.passes = c.passes;
  o.inputs = c.inputs;
  if (c.fresh) o.revisit = o.dead_copy = 0.0;
  hv::gen::PassGenerator gen(o);
  std::vector<double> values;
  std::set<std::vector<double>> seen;
  std::size_t cols = 0;
  hv::gen::Pass p;
  while (gen.next(p)) {
    std::vector<double> row;
    if (c.metrics) row = {p.profit_factor, p.recovery_factor, p.sharpe, p.equity_dd, p.trades, p.profit};
    if (c.grid_inputs) row.insert(row.end(), p.inputs.begin(), p.inputs.end());
    cols = row.size();
    if (seen.insert(row).second) values.insert(values.end(), row.begin(), row.end());
  }
  return hv::ml::standard_scale(Matrix{values.size() / cols, cols, values});
}

std::uint64_t fnv1a(const std::vector<int>& labels) {
  std::uint64_t h = 1469598103934665603ull;
  for (int l : labels) {
    h ^= static_cast<std::uint64_t>(l);
    h *= 1099511628211ull;
  }
  return h;
}

TEST(KMeansLabels, GeneratedExportsKeepTheirLabels) {
  const Case cases[] = {
      {1, 5000, 5, true, false, false, 5, 10, 10712074254442315460ull},
      {2, 20000, 6, true, false, false, 8, 10, 12276588190737522057ull},
      {3, 3000, 4, true, false, false, 3, 10, 4507887127775150937ull},
      {4, 8000, 8, true, true, false, 6, 10, 6239682963807891181ull},
      {5, 6000, 6, false, true, false, 3, 5, 16704443443243627405ull},
      {6, 6000, 3, false, true, false, 4, 5, 15582373438230416704ull},
      {7, 4000, 1, false, true, false, 2, 5, 6719938235778953311ull},
      {8, 100000, 8, true, false, true, 5, 10, 18267237515510355442ull},
  };
  for (const Case& c : cases) {
    const Matrix x = generated(c);
    const auto r = hv::ml::kmeans(x, {.n_clusters = c.k, .n_init = c.n_init, .max_iter = 300, .tol = 1e-4,
                                      .random_state = 42});
    ASSERT_EQ(r.labels.size(), x.rows);
    // No row lies at a tie between two centres, where the order in which a distance's terms
    // are added could pick the other one: every label is clear of the runner-up.
    std::size_t near_ties = 0;
    for (std::size_t i = 0; i < x.rows; ++i) {
      std::vector<double> d(static_cast<std::size_t>(c.k), 0.0);
      for (std::size_t m = 0; m < d.size(); ++m)
        for (std::size_t j = 0; j < x.cols; ++j) d[m] += (x(i, j) - r.centers(m, j)) * (x(i, j) - r.centers(m, j));
      const double own = d[static_cast<std::size_t>(r.labels[i])];
      d[static_cast<std::size_t>(r.labels[i])] = std::numeric_limits<double>::infinity();
      if (*std::min_element(d.begin(), d.end()) - own <= 1e-9 * (own + 1e-300)) ++near_ties;
    }
    EXPECT_EQ(near_ties, 0u) << "seed " << c.seed;
    EXPECT_EQ(fnv1a(r.labels), c.digest)
        << "seed " << c.seed << ": " << x.rows << " x " << x.cols << ", k " << c.k << ", inertia "
        << r.inertia << ", " << r.n_iter << " iterations";
  }
}

}  // namespace
