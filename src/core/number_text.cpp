#include "core/number_text.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fast_float/fast_float.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ascii.hpp"

namespace hv::core {
namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                             1e18, 1e19, 1e20, 1e21, 1e22};

// Plain decimals such as 1234.5678 (no exponent, at most 19 digits): when the digits form an
// integer below 2^53 and there are at most 22 fraction digits, integer / 10^k is one correctly
// rounded division of two exact doubles. Returns false when the text needs the full parser.
bool parse_simple(std::string_view s, double& out) {
    std::uint64_t mantissa = 0;
    std::size_t i = 0, digits = 0, fraction = 0;
    const std::size_t n = s.size();
    while (i < n && s[i] >= '0' && s[i] <= '9') {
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
    out = static_cast<double>(mantissa) / kPow10[fraction];
    return true;
}

#if defined(__SSE2__)
// The value of the first `count` (1 to 8) decimal digits of the eight bytes in `v`, the first
// digit in the lowest byte.
inline std::uint64_t eight_digits(std::uint64_t v, std::size_t count) {
    // Shifting the digits to the top bytes leaves zero bytes in front of them, which read as
    // leading zeros.
    v = (v - 0x3030303030303030ULL) << (8 * (8 - count));
    v = v * 10 + (v >> 8);  // byte 2k: the two-digit number of digits 2k and 2k+1
    v = (v & 0x00FF00FF00FF00FFULL) * 100 + ((v >> 16) & 0x00FF00FF00FF00FFULL);
    v = (v & 0x0000FFFF0000FFFFULL) * 10000 + ((v >> 32) & 0x0000FFFF0000FFFFULL);
    return v & 0xFFFFFFFFULL;
}

inline std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// parse_simple for texts of at most 16 characters after an optional '-', with 32 bytes
// readable from `p`: the digits and the point are found with one comparison of 16 bytes and
// read eight at a time, so the work does not depend on where the number ends.
inline bool parse_short(const char* p, std::size_t n, double& out) {
    if (n == 0) return false;
    const bool negative = p[0] == '-';
    p += negative;
    const std::size_t len = n - negative;
    if (len - 1 >= 16) return false;  // empty or longer than 16
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset);
    const unsigned in_text = (1u << len) - 1;
    const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit)) & in_text;
    const unsigned point =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & in_text;
    // One test for: only digits and at most one point, and at least one digit.
    if ((((digits | point) ^ in_text) | (point & (point - 1)) | static_cast<unsigned>(digits == 0)) != 0)
        return false;
    const auto whole = static_cast<std::size_t>(__builtin_ctz(point | (1u << len)));
    const std::size_t fraction = len - whole - (point != 0);
    std::uint64_t mantissa;
    if (whole + fraction <= 8) {
        // The bytes after the point moved down over it: the digits in the first bytes. Without
        // a point this only changes bytes past the digits.
        const std::uint64_t v = load8(p);
        const std::uint64_t keep = whole >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * whole)) - 1;
        const std::uint64_t ninth = static_cast<std::uint64_t>(static_cast<unsigned char>(p[8])) << 56;
        mantissa = eight_digits((v & keep) | (((v >> 8) | ninth) & ~keep), whole + fraction);
    } else {
        if (whole > 8 || fraction > 8) return false;
        mantissa = (whole ? eight_digits(load8(p), whole) : 0) * static_cast<std::uint64_t>(kPow10[fraction]) +
                   (fraction ? eight_digits(load8(p + whole + 1), fraction) : 0);
        if (mantissa > (std::uint64_t{1} << 53)) return false;
    }
    // The sign goes on as a bit: a branch on it would be mispredicted in columns of mixed signs.
    const double value = static_cast<double>(mantissa) / kPow10[fraction];
    out = std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) | (std::uint64_t{negative} << 63));
    return true;
}
#endif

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
    if (parse_simple(s, value)) return negative ? -value : value;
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

bool parse_decimal_trimmed(std::string_view s, const char* readable_end, double& out) {
#if defined(__SSE2__)
    if (readable_end - s.data() >= 32 && parse_short(s.data(), s.size(), out)) return true;
#else
    (void)readable_end;
#endif
    const std::optional<double> v = parse_decimal_trimmed(s);
    if (v) out = *v;
    return v.has_value();
}

}  // namespace hv::core
