#include "ingest/text_decode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/parallel.hpp"
#include "core/utf8.hpp"
#include "ingest/code_pages.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Offset of the first byte that is not part of a valid UTF-8 sequence, or s.size().
std::size_t first_invalid(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Fast path: ASCII bytes 64 at a time, then eight at a time.
#if defined(__SSE2__)
        while (i + 64 <= n) {
            const auto* p = reinterpret_cast<const __m128i*>(s.data() + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                             _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#endif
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

// Decodes UTF-16 code units from byte `start` on (2 after a byte-order mark, else 0).
void decode_utf16(std::string_view s, bool big_endian, std::size_t start, std::string& out,
                  bool replace) {
    out.clear();
    out.reserve(s.size());
    const auto unit = [&](std::size_t k) -> std::uint32_t {
        auto a = static_cast<unsigned char>(s[k]), b = static_cast<unsigned char>(s[k + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t i = start;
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

// Whether text that is not valid UTF-8 is UTF-8 with damage rather than a code page: it holds
// well-formed multi-byte sequences, or the start of one cut short (a lead byte with its
// continuation bytes, or a lead byte as the very last byte).
bool damaged_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad_len;
        const std::size_t len = utf8_sequence_length(s, i, bad_len);
        if (len > 1 || (len == 0 && bad_len > 1)) return true;
        const auto b = static_cast<unsigned char>(s[i]);
        if (len == 0 && i + 1 == s.size() && b >= 0xC2 && b <= 0xF4) return true;
        i += len == 0 ? bad_len : len;
    }
    return false;
}

// Whether the text holds a byte that no Windows-1252 text holds: one the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), or 0xFF. 0xFF reads as "ÿ", a letter West European
// exports do not write, and it is the commonest stray byte of all (erased storage, -1 stored
// as a byte, half a UTF-16 byte-order mark), so text that holds it is damaged, not a code page.
bool foreign_to_windows_1252(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D || b == 0xFF;
    });
}

// The code page of text that is not UTF-8: the one it declares, else the guess from its
// letters; nullopt for text that declares UTF-8 or a charset not read here, or that is UTF-8
// with damage (it keeps the replacement characters).
std::optional<CodePage> single_byte_page(std::string_view s) {
    const std::string declared = declared_charset(s);
    if (!declared.empty()) return code_page_named(declared);
    // Cyrillic words decide first: Windows-1251 letters such as "её" can look like the start of
    // a multi-byte sequence, and UTF-8 Cyrillic never forms runs of 1251 letters.
    if (guess_code_page(s) == CodePage::windows_1251) return CodePage::windows_1251;
    if (damaged_utf8(s) || foreign_to_windows_1252(s)) return std::nullopt;
    return CodePage::windows_1252;
}

// Bytes looked at to tell UTF-16 without a byte-order mark.
constexpr std::size_t kSniffBytes = 4096;

}  // namespace

Utf16 detect_utf16(std::string_view bytes) {
    if (has_utf16_bom(bytes)) return bytes[0] == '\xFE' ? Utf16::big_endian_bom : Utf16::little_endian_bom;
    // Text that is mostly ASCII, in UTF-16, has a zero in every other byte and never in the
    // bytes between; UTF-8 text holds no zero bytes at all, and binary data has them anywhere.
    const std::string_view head = bytes.substr(0, std::min(bytes.size(), kSniffBytes) & ~std::size_t{1});
    const std::size_t units = head.size() / 2;
    if (units < 2) return Utf16::none;
    std::size_t zero_even = 0, zero_odd = 0;
    for (std::size_t i = 0; i < head.size(); i += 2) {
        zero_even += head[i] == '\0';
        zero_odd += head[i + 1] == '\0';
    }
    const auto mostly = [&](std::size_t zeros) { return 10 * zeros >= 3 * units; };
    if (zero_even == 0 && mostly(zero_odd)) return Utf16::little_endian;
    if (zero_odd == 0 && mostly(zero_even)) return Utf16::big_endian;
    return Utf16::none;
}

bool has_utf16_bom(std::string_view bytes) {
    return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                 (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

namespace {

// Decodes UTF-16 text of the given form; false for any other text.
bool decode_if_utf16(std::string_view bytes, std::string& out, bool replace) {
    const Utf16 form = detect_utf16(bytes);
    if (form == Utf16::none) return false;
    const bool big = form == Utf16::big_endian || form == Utf16::big_endian_bom;
    const bool bom = form == Utf16::big_endian_bom || form == Utf16::little_endian_bom;
    decode_utf16(bytes, big, bom ? 2 : 0, out, replace);
    return true;
}

}  // namespace

std::string_view decode_text(std::string_view bytes, std::string& storage) {
    if (decode_if_utf16(bytes, storage, true)) return storage;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (first_invalid(bytes) == bytes.size()) return bytes;
    if (auto page = single_byte_page(bytes)) {
        storage = decode_code_page(bytes, *page);
        return storage;
    }
    decode_utf8(bytes, storage, true);
    return storage;
}

namespace {

// Whether a piece holds neither a byte above 0x7F nor a zero byte.
bool plain_ascii_piece(const char* p, std::size_t n) {
    std::size_t i = 0;
    bool plain = true;
#if defined(__SSE2__)
    // The high bits and the zero bytes of 64 bytes at a time gathered, looked at every 4 KB.
    const __m128i zero = _mm_setzero_si128();
    while (plain && i + 4096 <= n) {
        __m128i odd = zero;
        for (const std::size_t stop = i + 4096; i < stop; i += 64) {
            const auto* q = reinterpret_cast<const __m128i*>(p + i);
            const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
            const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
            const __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
            const __m128i zeros = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                               _mm_or_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(d, zero)));
            odd = _mm_or_si128(odd, _mm_or_si128(high, zeros));
        }
        plain = _mm_movemask_epi8(odd) == 0;
    }
#endif
    for (; plain && i < n; ++i) plain = static_cast<unsigned char>(p[i] - 1) < 0x7F;
    return plain;
}

}  // namespace

bool is_plain_ascii(std::string_view bytes, unsigned threads) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::size_t pieces = (bytes.size() + kPiece - 1) / kPiece;
    std::vector<char> plain(pieces, 0);
    core::parallel_for(pieces, threads, [&](std::size_t k) {
        const std::size_t begin = k * kPiece;
        plain[k] = plain_ascii_piece(bytes.data() + begin, std::min(kPiece, bytes.size() - begin));
    });
    return std::all_of(plain.begin(), plain.end(), [](char p) { return p != 0; });
}

std::string_view decode_xml_document(std::string_view bytes, std::string& storage) {
    // An XML document starts with '<': a zero byte beside it is UTF-16 without a byte-order mark.
    if (bytes.size() >= 2 && !has_utf16_bom(bytes)) {
        if (bytes[0] == '<' && bytes[1] == '\0') {
            decode_utf16(bytes, false, 0, storage, true);
            return storage;
        }
        if (bytes[0] == '\0' && bytes[1] == '<') {
            decode_utf16(bytes, true, 0, storage, true);
            return storage;
        }
    }
    return decode_text(bytes, storage);
}

std::size_t utf8_valid_prefix(std::string_view bytes) { return first_invalid(bytes); }

std::string decode_text_dropping_invalid(std::string_view bytes) {
    std::string out;
    if (decode_if_utf16(bytes, out, false)) return out;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    decode_utf8(bytes, out, false);
    return out;
}

}  // namespace hv::ingest
