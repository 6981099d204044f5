// Parameter families: whether the passes of a profile fall into clearly separate groups of
// settings. k-means for k = 2, 3, 4 on every row; the split with the highest mean silhouette
// (on a sample of at most 2000 rows) above 0.35 wins, the smaller k on equal silhouettes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ml/matrix.hpp"

namespace hv::landscape {

inline constexpr double FAMILY_SILHOUETTE_BAR = 0.35;

struct FamilyOptions {
    std::uint64_t seed = 42;
    unsigned threads = 0;  // 0: every processor; labels never depend on it
};

// One family label per row of `Zs`. Fewer than 20 rows, or rows without spread (summed
// population standard deviations within 1e-8 of zero), give family 0 for every row.
std::vector<int> parameter_families(const ml::Matrix& Zs, const FamilyOptions& options = {});

// The choice rule on its own: given the mean silhouette of k = 2, 3, 4 (absent when a k was
// skipped), the winning k, or 1 when no split beats the bar.
int best_family_count(const std::vector<std::optional<double>>& silhouettes_k2_to_k4);

}  // namespace hv::landscape
