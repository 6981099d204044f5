// Nearest tested neighbours in the input space, by city-block distance.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ml/matrix.hpp"

namespace hv::landscape {

// For each of `rows`, the positions of up to min(k, passes - 1) passes of `Zall` nearest to it
// (sum of absolute coordinate differences). Passes at distance below 1e-12, the row itself
// included, are never neighbours. Ties at the cut-off go to the lower position; each list is
// ordered by distance, then position. Distances are computed 128 rows at a time.
std::vector<std::vector<std::size_t>> _neighbours(const ml::Matrix& Zall,
                                                  std::span<const std::size_t> rows, std::size_t k,
                                                  unsigned threads = 0);

}  // namespace hv::landscape
