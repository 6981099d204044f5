#pragma once
// Mean silhouette coefficient with Euclidean distances. A row in a cluster of its own scores 0.
// Memory stays O(rows * clusters); the O(rows^2) distance work runs in parallel over rows.
#include <span>
#include <vector>

#include "ml/matrix.hpp"

namespace hv::ml {

// Throws std::invalid_argument unless 2 <= number of distinct labels <= rows - 1, or when the
// label count differs from the row count.
double silhouette_score(const Matrix& x, std::span<const int> labels, unsigned threads = 0);

// The scores of several labellings of the same rows, each as silhouette_score gives it; every
// distance is computed once for all of them.
std::vector<double> silhouette_scores(const Matrix& x, std::span<const std::vector<int>> labellings,
                                      unsigned threads = 0);

// Whether the distances are summed with the processor's 256-bit vector instructions (detected
// at run time). Both ways give the same scores bit for bit; `force_portable` chooses the
// portable loop, for tests that compare the two.
bool silhouette_uses_wide_vectors();
void silhouette_force_portable(bool on);

}  // namespace hv::ml
