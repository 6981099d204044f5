#include "ml/silhouette.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/parallel.hpp"

namespace hv::ml {

std::vector<double> silhouette_scores(const Matrix& x, std::span<const std::vector<int>> labellings,
                                      unsigned threads) {
  const std::size_t n = x.rows, d = x.cols, sets = labellings.size();
  // Per labelling: dense cluster ids 0..k-1 in order of the label values, and cluster sizes.
  std::vector<std::vector<std::size_t>> cluster(sets, std::vector<std::size_t>(n));
  std::vector<std::vector<double>> size(sets);
  std::vector<std::size_t> offset(sets + 1, 0);  // where each labelling's sums start
  for (std::size_t l = 0; l < sets; ++l) {
    const std::vector<int>& labels = labellings[l];
    if (labels.size() != n) throw std::invalid_argument("silhouette_score: label count differs");
    std::map<int, std::size_t> ids;
    for (int label : labels) ids.emplace(label, 0);
    const std::size_t k = ids.size();
    if (k < 2 || k > n - 1) throw std::invalid_argument("silhouette_score: needs 2 to rows-1 distinct labels");
    std::size_t next = 0;
    for (auto& [label, id] : ids) id = next++;
    size[l].assign(k, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      cluster[l][i] = ids[labels[i]];
      size[l][cluster[l][i]] += 1.0;
    }
    offset[l + 1] = offset[l] + k;
  }

  // Rows are scored in fixed blocks; each block writes its own slots, then one ordered sum per
  // labelling. A distance is computed once and added to the sums of every labelling.
  constexpr std::size_t kBlock = 64;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<double> score(sets * n, 0.0);
  core::parallel_for(blocks, threads, [&](std::size_t b) {
    std::vector<double> sums(offset[sets]);
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      std::fill(sums.begin(), sums.end(), 0.0);
      const double* xi = &x.data[i * d];
      for (std::size_t j = 0; j < n; ++j) {
        const double* xj = &x.data[j * d];
        double s = 0.0;
        for (std::size_t c = 0; c < d; ++c) s += (xi[c] - xj[c]) * (xi[c] - xj[c]);
        const double dist = std::sqrt(s);
        for (std::size_t l = 0; l < sets; ++l) sums[offset[l] + cluster[l][j]] += dist;
      }
      for (std::size_t l = 0; l < sets; ++l) {
        const double* own_sums = &sums[offset[l]];
        const std::vector<double>& sz = size[l];
        const std::size_t own = cluster[l][i], k = sz.size();
        if (sz[own] <= 1.0) continue;  // a cluster of one scores 0
        const double a = own_sums[own] / (sz[own] - 1.0);
        double b_min = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < k; ++c)
          if (c != own) b_min = std::min(b_min, own_sums[c] / sz[c]);
        const double denom = std::max(a, b_min);
        score[l * n + i] = denom > 0.0 ? (b_min - a) / denom : 0.0;
      }
    }
  });
  std::vector<double> out(sets);
  for (std::size_t l = 0; l < sets; ++l) {
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += score[l * n + i];
    out[l] = total / static_cast<double>(n);
  }
  return out;
}

double silhouette_score(const Matrix& x, std::span<const int> labels, unsigned threads) {
  const std::vector<int> one(labels.begin(), labels.end());
  return silhouette_scores(x, std::span<const std::vector<int>>(&one, 1), threads)[0];
}

}  // namespace hv::ml
