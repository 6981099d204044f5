#include "core/parallel.hpp"

#include <sched.h>

namespace hv::core {

unsigned available_processors() {
  // The affinity mask, not the machine's core count: under taskset or a container's CPU set
  // only the allowed processors count.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace hv::core
