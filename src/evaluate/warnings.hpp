// The plain-language warnings printed on the result page and in the report.
#pragma once

#include <string>
#include <vector>

#include "evaluate/findings.hpp"

namespace hv::evaluate {

// The recommended pass's low drawdown does not hold up around it: its neighbours' median
// drawdown exceeds 1.5 x the larger of its own drawdown and 0.1.
bool fragile(const Findings& f);

// The warning sentences, rules applied in their fixed order. The no-fitting-profile warning goes
// to the front; every other one is appended. Never empty: a clean result gets one all-clear line.
std::vector<std::string> build_warnings(const Findings& f);

}  // namespace hv::evaluate
