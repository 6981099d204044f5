/*
 * Turns text into a double in stages, cheapest first. The overload that knows the buffer's end
 * tries a reader of short decimals, then trims and calls parse_decimal, which takes off the sign,
 * settles the words for infinity and NaN, tries parse_simple and leaves the rest to fast_float. A
 * refusal by a fast path only passes the text on; it never means that the text is not a number.
 */
#include "core/number_text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fast_float/fast_float.h>

#include "core/ascii.hpp"
#include "core/short_decimal.hpp"

namespace hv::core {
namespace {

// Plain decimals such as 1234.5678 (no exponent, at most 19 digits): when the digits form an
// integer below 2^53 and there are at most 22 fraction digits, integer / 10^k is one correctly
// rounded division of two exact doubles. Returns false when the text needs the full parser.
bool parse_simple(std::string_view s, double& out) {
    std::uint64_t mantissa = 0;
    std::size_t i = 0, digits = 0, fraction = 0;
    const std::size_t n = s.size();
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        // With 20 or more digits this may wrap, which is defined for unsigned; the digit count
        // below then discards the result. Nineteen digits always fit in 64 bits.
        mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
        ++i;
        ++digits;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') {
            mantissa = mantissa * 10 + static_cast<unsigned>(s[i] - '0');
            ++i;
            ++digits;
            ++fraction;
        }
    }
    if (i != n || digits == 0 || digits > 19) return false;
    if (mantissa > (std::uint64_t{1} << 53) || fraction > 22) return false;
    // "12.50" gives mantissa 1250 and fraction 2, so 1250 / 100 = 12.5.
    out = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
    return true;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        // The sign is put back at the end, so "-0" gives negative zero.
        negative = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    const char first = s.front();
    if (first == 'i' || first == 'I' || first == 'n' || first == 'N') {
        if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity"))
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        // The sign is dropped for NaN: "-nan" and "nan" read alike.
        if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
        return std::nullopt;
    }
    // A second sign ("+-1", "--1") is not a number; fast_float would accept the '-'.
    if (first == '-' || first == '+') return std::nullopt;
    double value = 0.0;
    if (parse_simple(s, value)) return negative ? -value : value;
    auto [end, ec] = fast_float::from_chars(s.data(), s.data() + s.size(), value,
                                            fast_float::chars_format::general);
    // Out of range still counts as a number: "1e999" reads as infinity and "1e-999" as zero.
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    // fast_float stops at the first character it can't use, so "12abc" would otherwise read as 12.
    if (end != s.data() + s.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> parse_decimal_trimmed(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return parse_decimal(s);
}

bool parse_decimal_trimmed(std::string_view s, const char* readable_end, double& out) {
    if (readable_end - s.data() >= 32) {
#if defined(HV_SHUFFLED_DECIMALS)
        if (supports_shuffled_decimals() ? read_short_decimal_shuffled(s.data(), s.size(), out)
                                         : read_short_decimal(s.data(), s.size(), out))
            return true;
#else
        if (read_short_decimal(s.data(), s.size(), out)) return true;
#endif
    }
    const std::optional<double> v = parse_decimal_trimmed(s);
    // On failure this step leaves `out` as it was.
    if (v) out = *v;
    return v.has_value();
}

}  // namespace hv::core
