// ASCII character classes for file names, tag names, keywords, input names and numbers: case
// folding (only A to Z change; every other byte, UTF-8 included, stays as it is), white space
// and digit values, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace hv::core {

// Space, tab, line feed, vertical tab, form feed or carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of `c` as a digit: 0 to 9, with `hex` also a to f in either case for 10 to 15;
// -1 for anything else.
constexpr int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    const char l = ascii_lower(c);
    if (hex && l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
}

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Whether `s` is `lower_word` (written in lower case) but for the case of its letters.
inline bool equals_ignoring_case(std::string_view s, std::string_view lower_word) {
    if (s.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_lower(s[i]) != lower_word[i]) return false;
    return true;
}

}  // namespace hv::core
