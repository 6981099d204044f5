// The rank-normalised composite: one score in (0, 1] per pass from percentile ranks over the
// distinct results, so every weighted metric counts by its weight whatever its scale.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "landscape/columns.hpp"
#include "landscape/signatures.hpp"

namespace hv::landscape {

// Composite weights, in ranking order. Drawdown is ranked negated (low drawdown scores high).
inline constexpr std::array<std::pair<std::string_view, double>, 4> W = {{
    {"profit_factor", 0.30}, {"recovery_factor", 0.25}, {"sharpe", 0.25}, {"drawdown", 0.20}}};

// Per pass, the composite of its signature's representative (first pass of the signature):
// the weighted mean of the representatives' percentile ranks (average rank of ties / count) of
// the W metrics present in `work`; with none of them, the percentile rank of net_profit. A
// table with neither gives 0.0 for every pass. `sig` is aligned with the rows of `work`.
std::vector<double> normalised_composite(const MetricColumns& work, std::span<const Signature> sig);
// The same from the distinct results of the signatures, when the caller has them already.
std::vector<double> normalised_composite(const MetricColumns& work, const DistinctResults& distinct);

}  // namespace hv::landscape
