// The result page's walk-forward section: whether the in-sample ranking carried over.
#pragma once

#include <optional>

#include "oos/walk_forward.hpp"
#include "webapp/views.hpp"

namespace hv::webapp {

// The section's context: the verdict with its headline and note, a class for its colour, the
// numbers as label and value, and the rank scatter as inline SVG; false when nothing was
// measured.
Data walk_forward_data(const std::optional<oos::WalkForward>& w);

}  // namespace hv::webapp
