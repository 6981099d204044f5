#include "ingest/text_decode.hpp"

#include <cstdint>
#include <cstring>

#include "core/utf8.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Offset of the first byte that is not part of a valid UTF-8 sequence, or s.size().
std::size_t first_invalid(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Fast path: eight ASCII bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        std::size_t len = utf8_sequence_length(s, i, bad);
        if (len == 0) return i;
        i += len;
    }
    return n;
}

void decode_utf8(std::string_view s, std::string& out, bool replace) {
    out.clear();
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t bad;
        std::size_t len = utf8_sequence_length(s, i, bad);
        if (len == 0) {
            if (replace) out.append(kReplacement);
            i += bad;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
}

void decode_utf16(std::string_view s, bool big_endian, std::string& out, bool replace) {
    out.clear();
    out.reserve(s.size());
    const auto unit = [&](std::size_t k) -> std::uint32_t {
        auto a = static_cast<unsigned char>(s[k]), b = static_cast<unsigned char>(s[k + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t i = 2;  // after the byte-order mark
    while (i + 1 < s.size()) {
        std::uint32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            std::uint32_t v = unit(i);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                i += 2;
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (replace) out.append(kReplacement);
            continue;
        }
        append_utf8(out, u);
    }
    if (i < s.size() && replace) out.append(kReplacement);  // a dangling odd byte
}

bool utf16_big_endian(std::string_view bytes) {
    return bytes[0] == '\xFE';
}

}  // namespace

bool has_utf16_bom(std::string_view bytes) {
    return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                 (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

std::string_view decode_text(std::string_view bytes, std::string& storage) {
    if (has_utf16_bom(bytes)) {
        decode_utf16(bytes, utf16_big_endian(bytes), storage, true);
        return storage;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (first_invalid(bytes) == bytes.size()) return bytes;
    decode_utf8(bytes, storage, true);
    return storage;
}

std::string decode_text_dropping_invalid(std::string_view bytes) {
    std::string out;
    if (has_utf16_bom(bytes)) {
        decode_utf16(bytes, utf16_big_endian(bytes), out, false);
        return out;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    decode_utf8(bytes, out, false);
    return out;
}

}  // namespace hv::ingest
