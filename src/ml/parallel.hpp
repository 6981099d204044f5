#pragma once
// The parallel loop and processor count live in core, where the readers use them too.
#include "core/parallel.hpp"

namespace hv::ml {

using core::available_processors;
using core::parallel_for;
using core::resolve_threads;

}  // namespace hv::ml
