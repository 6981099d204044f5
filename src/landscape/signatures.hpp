// Outcome signatures: passes whose metrics agree after rounding to 4 decimals share one
// signature and form one distinct result, whose representative is its first pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "landscape/columns.hpp"

namespace hv::landscape {

// The metrics that make up a signature, in hashing order.
inline constexpr std::array<std::string_view, 6> SIGNATURE_METRICS = {
    "net_profit", "trades", "drawdown", "profit_factor", "recovery_factor", "sharpe"};

// One signature per pass: a 64-bit hash of the pass's SIGNATURE_METRICS values (those that are
// in `metric_keys` and are columns of `work`), each rounded to 4 decimals with ties to even on
// the exact binary value. Equal rounded rows give equal signatures (0.0 and -0.0 are equal, all
// NaNs are equal); the row's position takes no part.
std::vector<Signature> outcome_signature(const MetricColumns& work,
                                         const std::vector<std::string>& metric_keys);

// Distinct results in order of first appearance.
struct DistinctResults {
    std::vector<std::uint32_t> index;          // per pass: its distinct result, 0 .. count-1
    std::vector<std::size_t> representatives;  // per distinct result: its first pass
    std::size_t count() const { return representatives.size(); }
};
DistinctResults distinct_results(std::span<const Signature> sig);

// Number of distinct signatures over all passes.
std::size_t count_distinct(std::span<const Signature> sig);
// Number of distinct results among the passes at `positions`, given each pass's result as a
// number (DistinctResults::index, or any numbering in which equal results share a number).
std::size_t count_distinct(std::span<const std::uint32_t> results, std::span<const std::size_t> positions);

}  // namespace hv::landscape
