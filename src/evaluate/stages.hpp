// The stages of one evaluation before scoring and assembly, run in order on one context.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/window.hpp"
#include "evaluate/context.hpp"
#include "evaluate/evaluate.hpp"

namespace hv::evaluate {

// Input preparation, performance profiles and recommendation. Returns the user-facing error of
// an early failure (ctx then holds only what was prepared before it), or nullopt with every
// field of ctx filled. Throws where evaluate throws.
std::optional<std::string> run_stages(Context& ctx, std::string_view data,
                                      const std::string& filename,
                                      const std::optional<Mapping>& mapping,
                                      const std::string& firm,
                                      const std::optional<core::Window>& window,
                                      const Progress& progress = {},
                                      const BytesRead& bytes_read = {});

}  // namespace hv::evaluate
