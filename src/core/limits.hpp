// Bounds on what the system accepts from outside.
#pragma once

#include <cstdint>

namespace hv::core {

// The largest file accepted: the web service's request-body limit and the default bound of
// the command's --max-bytes.
inline constexpr std::uint64_t MAX_BYTES = 268435456;  // 256 MB

}  // namespace hv::core
