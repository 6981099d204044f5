// The eight-line out-of-sample readiness checklist.
#pragma once

#include <string>
#include <vector>

#include "core/records.hpp"
#include "evaluate/findings.hpp"

namespace hv::evaluate {

// "pass" when `pass` holds, else "warn" when `warn` holds, else "fail".
core::ChecklistItem item(bool pass, bool warn, std::string label, std::string detail);

// The eight lines in their fixed order; line 5 judges drawdown against the firm's limit when
// one applies and drawdown is mapped, otherwise against a tradeable range.
std::vector<core::ChecklistItem> build_checklist(const Findings& f);

}  // namespace hv::evaluate
