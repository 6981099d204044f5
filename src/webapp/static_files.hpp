// The one stylesheet of the pages.
#pragma once

#include <string>

namespace hv::webapp {

// The stylesheet: the report's palette as CSS custom properties, then the rules.
const std::string& stylesheet();

}  // namespace hv::webapp
