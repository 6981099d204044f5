// The application log: errors of the web routes, written to standard error.
#pragma once

#include <spdlog/spdlog.h>

namespace hv::webapp {

spdlog::logger& log();

}  // namespace hv::webapp
