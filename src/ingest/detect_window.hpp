// The test window found in an export's own metadata.
#pragma once

#include <string_view>

#include "core/window.hpp"

namespace hv::ingest {

core::Window detect_window(std::string_view bytes, std::string_view filename = {});

}  // namespace hv::ingest
