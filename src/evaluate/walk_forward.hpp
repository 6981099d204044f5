// Whether the in-sample ranking of the passes carries over out-of-sample: measured when the
// export itself is a forward-tested optimisation (a back and a forward result per pass), or
// when the out-of-sample file is a second run of the same grid whose passes join by inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "evaluate/evaluate.hpp"
#include "oos/walk_forward.hpp"

namespace hv::evaluate {

struct WalkForwardSources {
    std::string_view is_bytes;
    std::string is_filename;
    std::optional<Mapping> mapping;           // the confirmed mapping, or the automatic plan
    std::string_view oos_bytes;               // empty when no out-of-sample file came
    std::string oos_filename;
    std::optional<std::string> metric;        // compare this metric key instead of the composite
};

// The measurement, or absent when neither case applies.
std::optional<oos::WalkForward> _walk_forward(const core::EvalResult& result,
                                              const WalkForwardSources& sources);

// The warning a reversed ranking gives, or absent for any other verdict.
std::optional<std::string> walk_forward_warning(const oos::WalkForward& w);

}  // namespace hv::evaluate
