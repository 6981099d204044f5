// A large file's bytes read by several threads at once, each its own piece at its own offset.
#pragma once

#include <cstddef>

namespace hv::core {

// Bytes per piece; a file under two pieces is not worth splitting.
inline constexpr std::size_t READ_PIECE_BYTES = std::size_t{4} << 20;

// Fills out[0, size) with the bytes [0, size) of the open file `fd`, read with pread in pieces
// side by side on the kept threads (0 = all processors): the copy out of the page cache, and
// the clearing of the fresh pages it lands in, are shared by the processors. The file offset
// is left alone. False when the file held fewer bytes than asked (it shrank meanwhile) or a
// read failed; `out` is then partly filled and the caller reads the file again in order.
bool read_in_pieces(int fd, char* out, std::size_t size, unsigned threads = 0,
                    std::size_t piece_bytes = READ_PIECE_BYTES);

}  // namespace hv::core
