#include "core/freed_memory.hpp"

#include <cstddef>  // any C library header defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hv::core {

void keep_freed_memory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);         // large blocks come from the heap too, and go back to it
    mallopt(M_TRIM_THRESHOLD, -1);  // the heap is never shrunk
    mallopt(M_ARENA_MAX, 1);        // worker threads allocate from the same heap
#endif
}

void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace hv::core
