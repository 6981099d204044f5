// Turning an export's bytes into UTF-8 text, shared by every text reader.
#pragma once

#include <string>
#include <string_view>

namespace hv::ingest {

// The bytes as valid UTF-8 without a leading byte-order mark. Invalid sequences become
// U+FFFD (one per maximal invalid subpart). Bytes that start with a UTF-16 byte-order mark
// (little or big endian) are decoded as UTF-16, unpaired surrogates becoming U+FFFD; such
// bytes are never valid UTF-8, so no file that reads as UTF-8 changes meaning. Returns a view
// of `bytes` itself when they need no change, otherwise a view of `storage`.
std::string_view decode_text(std::string_view bytes, std::string& storage);

// As decode_text, but invalid sequences are dropped rather than replaced.
std::string decode_text_dropping_invalid(std::string_view bytes);

// True when the bytes start with a UTF-16 byte-order mark.
bool has_utf16_bom(std::string_view bytes);

}  // namespace hv::ingest
