// How many significant digits the longest number in a text shows, for the tests that keep the
// numbers of sentences short whatever value the file held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace hv::test_numbers {

inline bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// A number is a run of digits, a point or comma inside it joining the digits around it
// ("12,480.5" is one number of 6 digits). Leading zeros are not significant; an exponent
// ("1.23457e+08") is a number of its own.
inline std::size_t most_significant_digits(std::string_view text) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (!is_digit_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t significant = 0;
        bool leading = true;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            const bool joins = (c == '.' || c == ',') && i + 1 < text.size() && is_digit_char(text[i + 1]);
            if (joins) continue;
            if (!is_digit_char(c)) break;
            if (leading && c == '0') continue;
            leading = false;
            ++significant;
        }
        most = std::max(most, significant);
    }
    return most;
}

}  // namespace hv::test_numbers
