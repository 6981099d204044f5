// ASCII character classes for file names, tag names, keywords and input names: case folding
// (only A to Z change; every other byte, UTF-8 included, stays as it is) and white space,
// whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace hv::core {

// Space, tab, line feed, vertical tab, form feed or carriage return.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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
