// The recommended tested pass: inside one profile, the dominant parameter family's pass that
// lies closest to the family's central settings among passes whose composite sits between the
// family's median and 90th percentile; and how much of a pick's edge its neighbours keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "landscape/columns.hpp"
#include "ml/matrix.hpp"

namespace hv::landscape {

struct RecommendationInfo {
    int n_families = 1;                        // families found in the profile
    std::optional<long long> family_passes;    // passes in the dominant family
    long long family_distinct = 0;             // distinct signatures in the dominant family
    std::vector<std::size_t> family_positions; // the dominant family's passes, ascending
    std::vector<std::size_t> neighbours;       // the pick's nearest tested neighbours
};

struct Pick {
    std::size_t position = 0;
    RecommendationInfo info;
};

struct RecommendOptions {
    std::size_t k = 25;            // neighbours to collect
    std::vector<double> weights;   // one per input-space column; empty: 1 for every column
    std::uint64_t seed = 42;       // family clustering
    unsigned threads = 0;          // 0: every processor; the pick never depends on it
};

// `pos`: the profile's positions, ascending and not empty (std::invalid_argument otherwise);
// `Z`: the input-space points of all passes; `comp`: the composite per pass; `results`: the
// distinct result of every pass as a number (DistinctResults::index).
Pick recommend_tested_pass(std::span<const std::size_t> pos, const ml::Matrix& Z,
                           std::span<const double> comp, std::span<const std::uint32_t> results,
                           const RecommendOptions& options = {});

// Share of the pick's edge over `baseline` that the neighbours' median keeps, in percent 0-100:
// 50.0 without neighbours; with a pick edge of 0 or less, 0.0 when the neighbours' edge is also
// 0 or less, else 100.0.
double edge_retention(double pick_value, std::span<const double> neighbour_values, double baseline);

}  // namespace hv::landscape
