// The alternative record: what the highest-scoring profile would have recommended when a firm
// limit made the evaluation choose another profile.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/records.hpp"
#include "evaluate/context.hpp"

namespace hv::evaluate {

struct Alternative {
    Json record;  // map with profile, rec_pass and diffs
    int label = 0;  // the highest-scoring profile's id
};

// The inputs, in `params` order, that are not dead and whose value at position `pos` differs
// from the recommended value (beyond 1e-8 + 1e-5 x |recommended|): maps with name and value, the
// value a whole number for an integer input, else rounded to 6 decimals.
Json alt_diffs(const std::vector<core::ParamRec>& params, const InputsTable& inputs, std::size_t pos);

// Present only when the chosen profile is not the highest-scoring one.
std::optional<Alternative> alternative_record(const Context& ctx);

}  // namespace hv::evaluate
