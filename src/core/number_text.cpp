#include "core/number_text.hpp"

#include <cmath>
#include <limits>

#include <fast_float/fast_float.h>

namespace hv::core {
namespace {

bool equals_ignoring_case(std::string_view s, std::string_view lower_word) {
    if (s.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    const char first = s.front();
    if (first == 'i' || first == 'I' || first == 'n' || first == 'N') {
        if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }
    // A second sign ("+-1", "--1") is not a number; fast_float would accept the '-'.
    if (first == '-' || first == '+') return std::nullopt;
    double value = 0.0;
    auto [end, ec] = fast_float::from_chars(s.data(), s.data() + s.size(), value,
                                            fast_float::chars_format::general);
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    if (end != s.data() + s.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> parse_decimal_trimmed(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return parse_decimal(s);
}

}  // namespace hv::core
