// Input impact: permutation importance of each input on a random-forest regression of an
// outcome, as shares in percent that add up to 100 over the inputs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "landscape/columns.hpp"

namespace hv::landscape {

inline constexpr double IMPACT_HIGH = 10.0;
inline constexpr double IMPACT_MED = 3.0;

struct ImpactOptions {
    std::uint64_t seed = 42;
    unsigned threads = 0;  // 0: every processor; the shares never depend on it
};

// Share in percent per input column, in column order. Rows with a missing input or target are
// dropped, then rows repeating an earlier row's input combination. Below 30 rows every live
// input gets 100 / number of inputs and every dead one 0. Otherwise: 90 trees (leaves of at
// least 3 rows, max(1, floor(0.6 m)) inputs per split, bootstrap of min(rows, 3000)) fitted on
// at most 6000 rows drawn without replacement, importance by R² on at most 1500 rows with 3
// shuffles per input; negative and dead importances count 0; all zero when nothing is left.
// `target` is aligned with the rows; `dead` names inputs proven to have no effect.
std::vector<double> input_impact(const InputColumns& inputs, std::span<const double> target,
                                 const std::vector<std::string>& dead,
                                 const ImpactOptions& options = {});
// input_impact of several targets, in their order, the forests grown side by side; targets
// present at the same rows share the search for the usable rows, and their forests are fitted
// together (fit_forests).
std::vector<std::vector<double>> input_impacts(const InputColumns& inputs,
                                               std::span<const std::span<const double>> targets,
                                               const std::vector<std::string>& dead,
                                               const ImpactOptions& options = {});

// "No effect" for a dead input; otherwise "High" from IMPACT_HIGH, "Medium" from IMPACT_MED,
// else "Low".
std::string impact_label(double share, bool is_dead);

}  // namespace hv::landscape
