// The words and numbers of a walk-forward measurement as the PDF and the result page show
// them, so both read the same.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "oos/walk_forward.hpp"
#include "report/palette.hpp"

namespace hv::report {

inline constexpr const char* WF_SECTION_TITLE = "In-sample ranking out-of-sample";

// The measurement's numbers as (label, value) lines: passes compared, the rank correlation
// with its p-value, the top tenth's share, the best in-sample and the recommended pass's
// out-of-sample ranks, the unmatched passes, and what was compared.
std::vector<std::pair<std::string, std::string>> walk_forward_lines(const oos::WalkForward& w);

// The colour a verdict is printed in: green when the ranking carries over, red when it
// reverses.
Rgb verdict_colour(const std::string& verdict);

}  // namespace hv::report
