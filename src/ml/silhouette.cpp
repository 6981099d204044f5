#include "ml/silhouette.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/parallel.hpp"

namespace hv::ml {

double silhouette_score(const Matrix& x, std::span<const int> labels, unsigned threads) {
  const std::size_t n = x.rows, d = x.cols;
  if (labels.size() != n) throw std::invalid_argument("silhouette_score: label count differs");
  // Dense cluster ids 0..k-1 in order of the label values.
  std::map<int, std::size_t> ids;
  for (int label : labels) ids.emplace(label, 0);
  const std::size_t k = ids.size();
  if (k < 2 || k > n - 1)
    throw std::invalid_argument("silhouette_score: needs 2 to rows-1 distinct labels");
  std::size_t next = 0;
  for (auto& [label, id] : ids) id = next++;
  std::vector<std::size_t> cluster(n);
  std::vector<double> size(k, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    cluster[i] = ids[labels[i]];
    size[cluster[i]] += 1.0;
  }

  // Rows are scored in fixed blocks; each block writes its own slots, then one ordered sum.
  constexpr std::size_t kBlock = 64;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<double> score(n, 0.0);
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    std::vector<double> sums(k);
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      std::fill(sums.begin(), sums.end(), 0.0);
      const double* xi = &x.data[i * d];
      for (std::size_t j = 0; j < n; ++j) {
        const double* xj = &x.data[j * d];
        double s = 0.0;
        for (std::size_t c = 0; c < d; ++c) s += (xi[c] - xj[c]) * (xi[c] - xj[c]);
        sums[cluster[j]] += std::sqrt(s);
      }
      const std::size_t own = cluster[i];
      if (size[own] <= 1.0) continue;  // a cluster of one scores 0
      const double a = sums[own] / (size[own] - 1.0);
      double b_min = std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < k; ++c)
        if (c != own) b_min = std::min(b_min, sums[c] / size[c]);
      const double denom = std::max(a, b_min);
      score[i] = denom > 0.0 ? (b_min - a) / denom : 0.0;
    }
  });
  double total = 0.0;
  for (double s : score) total += s;
  return total / static_cast<double>(n);
}

}  // namespace hv::ml
