// Large, freshly reserved buffers that are about to be filled front to back (the columns of a
// big table) cost one page fault per 4 KB page as they fill; backed by 2 MB pages they cost a
// few hundred times fewer. Linux backs a range with them on request (transparent huge pages in
// "madvise" mode, the common default). Only a hint: where it is not honoured nothing changes,
// and the pages are still only taken as they are touched.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hv::core {

// Asks for huge pages over the whole 2 MB pages inside [data, data + bytes).
inline void prefer_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Reserves room for `n` elements in `v` and asks for huge pages over it.
template <class Vector>
void reserve_in_huge_pages(Vector& v, std::size_t n) {
    v.reserve(n);
    prefer_huge_pages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

}  // namespace hv::core
