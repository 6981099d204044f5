#include "cli/one_shot_memory.hpp"

#include <cstddef>  // any C library header defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hv::cli {

void reuse_freed_memory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);         // large blocks come from the heap too, and go back to it
    mallopt(M_TRIM_THRESHOLD, -1);  // the heap is never shrunk
    mallopt(M_ARENA_MAX, 1);        // worker threads allocate from the same heap
#endif
}

}  // namespace hv::cli
