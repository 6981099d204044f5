#include "core/read_in_pieces.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "core/parallel.hpp"

namespace hv::core {

bool read_in_pieces(int fd, char* out, std::size_t size, unsigned threads,
                    std::size_t piece_bytes) {
    piece_bytes = std::max<std::size_t>(piece_bytes, 1);
    // The cuts after the first fall on 2 MB boundaries of `out`, so that no huge page is
    // shared by two pieces (and cleared by one thread while the other waits for it).
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto at = reinterpret_cast<std::uintptr_t>(out);
    const std::size_t lead = static_cast<std::size_t>(((at + kHuge - 1) & ~(kHuge - 1)) - at);
    const std::size_t first =
        std::min(size, piece_bytes >= kHuge ? lead + piece_bytes : piece_bytes);
    const std::size_t pieces = size == 0 ? 0 : 1 + (size - first + piece_bytes - 1) / piece_bytes;
    std::atomic<bool> failed{false};
    parallel_for(pieces, threads, [&](std::size_t k) {
        std::size_t pos = k == 0 ? 0 : first + (k - 1) * piece_bytes;
        const std::size_t end = k == 0 ? first : std::min(size, pos + piece_bytes);
        while (pos < end && !failed.load(std::memory_order_relaxed)) {
            const ssize_t n = ::pread(fd, out + pos, end - pos, static_cast<off_t>(pos));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed.store(true, std::memory_order_relaxed);
                return;
            }
            pos += static_cast<std::size_t>(n);
        }
    });
    return !failed.load();
}

}  // namespace hv::core
