// UTF-8 in one place: encoding code points (for the text decoder and the readers that decode
// character references), telling well-formed sequences from bad bytes, and cutting text after
// a number of characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv::core {

// Appends the UTF-8 form of `cp`, a Unicode scalar value (at most U+10FFFF, not a surrogate).
inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Appends the character a numeric character reference names. NUL, surrogates and anything
// past U+10FFFF name no character and become U+FFFD.
inline void append_referenced(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    append_utf8(out, static_cast<std::uint32_t>(cp));
}

// Length of the well-formed UTF-8 sequence at s[i] (i < s.size()), or 0 when the bytes there
// are not one; in that case `bad_len` is the length of the maximal ill-formed subpart (at
// least 1), the bytes that one replacement character stands for.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    bad_len = 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) need = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) return 0;
        bad_len = k + 1;
    }
    return need;
}

inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    std::size_t bad_len;
    return utf8_sequence_length(s, i, bad_len);
}

// The code point of the well-formed UTF-8 sequence s[at, at + len) (len from
// utf8_sequence_length).
inline std::uint32_t utf8_code_point(std::string_view s, std::size_t at, std::size_t len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    if (len == 1) return b(0);
    std::uint32_t cp = b(0) & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (b(k) & 0x3Fu);
    return cp;
}

// The first `n` characters of UTF-8 text; a character is a byte that does not continue a
// sequence together with the continuation bytes after it.
inline std::string_view utf8_prefix(std::string_view s, std::size_t n) {
    std::size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) break;
            ++chars;
        }
    }
    return s.substr(0, i);
}

}  // namespace hv::core
