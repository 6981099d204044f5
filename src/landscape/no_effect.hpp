// The no-effect test: an input did nothing when, among passes that agree on every other input,
// varying it never moved the outcome signature, in enough such groups to count as evidence.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "landscape/columns.hpp"

namespace hv::landscape {

inline constexpr long long MIN_NOEFFECT_TESTS = 5;

struct NoEffectRecord {
    long long tests = 0;    // groups (same other inputs) in which the input takes >= 2 values
    long long changed = 0;  // of these, groups whose passes carry more than one signature
    bool no_effect = false; // tests >= MIN_NOEFFECT_TESTS and changed == 0
};

// One record per input column, in column order. Missing values compare as one ordinary value.
// Fewer than two inputs give all-zero records. `threads` 0 uses every processor; the result
// never depends on it.
std::vector<NoEffectRecord> no_effect_inputs(const InputColumns& inputs,
                                             std::span<const Signature> sig, unsigned threads = 0);
// The same from each pass's distinct result (DistinctResults::index) in place of its signature:
// passes of one result are passes of one signature, so the records are the same.
std::vector<NoEffectRecord> no_effect_inputs(const InputColumns& inputs,
                                             std::span<const std::uint32_t> result, unsigned threads = 0);

// Names of the inputs whose record has no_effect true, in column order.
std::vector<std::string> dead_inputs(const InputColumns& inputs,
                                     const std::vector<NoEffectRecord>& records);

}  // namespace hv::landscape
