// Reading the short plain decimals that fill most numeric cells ("-1234.56", "0.72", "160")
// without a branch per digit: sixteen bytes are classified at once and their digits turned into
// an integer with a few vector multiplications. Inline, so that a reader's cell loop holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/cpu_features.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <tmmintrin.h>
#define HV_SHUFFLED_DECIMALS 1
#endif

namespace hv::core {

// 10^0 to 10^22: the powers of ten that are exact doubles.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

#if defined(__SSE2__)

namespace short_decimal {

// Row k: the first k bytes set.
struct alignas(16) ByteMasks {
    unsigned char rows[17][16];
};
inline constexpr ByteMasks kFirstBytes = [] {
    ByteMasks m{};
    for (int k = 0; k <= 16; ++k)
        for (int j = 0; j < k; ++j) m.rows[k][j] = 0xFF;
    return m;
}();

// Row 0: 10^(16 - k) at k, for k = 0 to 16; row 1 the same negated. Rows of 32 for a cheap
// row offset.
struct SignedPlaces {
    double rows[2][32];
};
inline constexpr SignedPlaces kSignedPlaces = [] {
    SignedPlaces t{};
    double p = 1;
    for (int k = 16; k >= 0; --k, p *= 10) {
        t.rows[0][k] = p;
        t.rows[1][k] = -p;
    }
    return t;
}();

// For a text of `len` characters whose first point is at `whole` (`len` when there is none),
// after a minus sign or not: the byte shuffle that moves its digits, in order, to the end of
// sixteen bytes and clears the bytes in front of them (for a lone point, one that keeps it),
// and the signed power of ten that the integer they form is divided by.
struct alignas(32) DigitShuffle {
    unsigned char shuffle[16];
    double divisor;
};
struct DigitShuffles {
    DigitShuffle rows[2 * 32 * 32];  // at (negative * 32 + whole) * 32 + len, for whole, len <= 16
};
inline constexpr DigitShuffles kDigitShuffles = [] {
    DigitShuffles t{};
    for (int negative = 0; negative < 2; ++negative)
        for (int whole = 0; whole <= 16; ++whole)
            for (int len = 0; len <= 16; ++len) {
                DigitShuffle& row = t.rows[(negative * 32 + whole) * 32 + len];
                const int count = len - (whole < len ? 1 : 0);
                for (int j = 0; j < 16; ++j) {
                    const int digit = j - (16 - count);
                    row.shuffle[j] = digit < 0 ? 0x80 : static_cast<unsigned char>(digit < whole ? digit : digit + 1);
                }
                if (count == 0) row.shuffle[15] = 0;  // the point
                const int fraction = count > whole ? count - whole : 0;
                row.divisor = negative ? -kExactPowersOfTen[fraction] : kExactPowersOfTen[fraction];
            }
    return t;
}();

inline __m128i first_bytes(unsigned k) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstBytes.rows[k]));
}

}  // namespace short_decimal

// `n` bytes at `s` read as a plain decimal: an optional '-', then 1 to 16 characters that are
// digits and at most one point, with at least one digit ("5", "-0.25", ".5", "5."). Writes the
// correctly rounded double to `out` and returns true; returns false for any other text (which
// may still be a number in a longer or rarer form) and when more than 16 digits would be
// needed. 32 bytes from `s` must be readable; the bytes after the text are not looked at.
//
// The digits, the point closed up, form an integer m of nd digits; placed at the top of sixteen
// digit places it reads as m * 10^(16 - nd), which is an exact double for nd <= 15 (its odd
// part m * 5^(16 - nd) stays below 2^53), and so is m itself for nd = 16 when m <= 2^53. One
// division by an exact power of ten then rounds the value once, correctly.
[[gnu::always_inline]] inline bool read_short_decimal(const char* s, std::size_t n, double& out) {
    const unsigned negative = s[0] == '-';  // readable even when n is 0
    const char* p = s + negative;
    const std::size_t len = n - negative;
    if (len - 1 >= 16) return false;  // nothing, no characters after the sign, or more than 16
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The first point, or the end of the text when there is none.
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const auto whole = static_cast<unsigned>(__builtin_ctz(points | (1u << len)));
    const auto count = static_cast<unsigned>(len) - (whole < len);  // digits, if the rest are
    // The bytes after that point moved down over it; the text is a plain decimal when the first
    // `count` bytes are then digits (a second point or a sign among them is not), and count > 0.
    const __m128i d = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i before = short_decimal::first_bytes(whole);
    __m128i v = _mm_or_si128(_mm_and_si128(before, d), _mm_andnot_si128(before, _mm_srli_si128(d, 1)));
    const auto digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(9)), v)));
    if (count - 1 >= static_cast<unsigned>(__builtin_ctz(~digits))) return false;
    v = _mm_and_si128(v, short_decimal::first_bytes(count));
    // Pairs of digits: a 16-bit lane holds a + 256 b (a the first digit); times 256 * 10 + 1 it
    // is a + 256 (10 a + b) modulo 2^16, the pair in the high byte. Then fours, then eights.
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(0x0A01)), 8);
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10000, 1
    const auto halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    const std::uint64_t places = (halves & 0xFFFFFFFFu) * 100000000u + (halves >> 32);
    if (count == 16 && places > (std::uint64_t{1} << 53)) [[unlikely]]
        return false;
    // m / 10^(count - whole) = places / 10^(16 - whole), the sign put on the divisor (division
    // rounds symmetrically, and 0 / -10^k is -0): a branch on it would be mispredicted in columns
    // of mixed signs.
    out = static_cast<double>(static_cast<std::int64_t>(places)) / short_decimal::kSignedPlaces.rows[negative][whole];
    return true;
}

#if defined(HV_SHUFFLED_DECIMALS)
// read_short_decimal for processors with SSSE3 (every x86-64 one of the last fifteen years),
// the same values from fewer steps: one byte shuffle closes up the point and lines the digits
// up at the end, where they form m itself, and one multiply-add of bytes makes the pairs. To be
// inlined into callers compiled for SSSE3 too (see supports_shuffled_decimals).
[[gnu::target("ssse3")]] inline bool read_short_decimal_shuffled(const char* s, std::size_t n, double& out) {
    const std::size_t negative = s[0] == '-';  // readable even when n is 0
    const char* p = s + negative;
    const std::size_t len = n - negative;
    if (len - 1 >= 16) return false;  // nothing, no characters after the sign, or more than 16
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const std::size_t whole = static_cast<unsigned>(__builtin_ctz(points | (1u << len)));
    const short_decimal::DigitShuffle& row = short_decimal::kDigitShuffles.rows[(negative * 32 + whole) * 32 + len];
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(row.shuffle));
    const double divisor = row.divisor;
    const __m128i v = _mm_shuffle_epi8(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), shuffle);
    // Every byte a digit: the cleared ones are zeros; a second point, a sign or a lone point is
    // not.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(9)), v)) != 0xFFFF) return false;
    const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi16(0x010A));  // 10, 1
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10000, 1
    const auto halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    const std::uint64_t m = (halves & 0xFFFFFFFFu) * 100000000u + (halves >> 32);
    if (whole == 16 && m > (std::uint64_t{1} << 53)) [[unlikely]]  // sixteen digits
        return false;
    out = static_cast<double>(static_cast<std::int64_t>(m)) / divisor;
    return true;
}

// Whether this processor runs read_short_decimal_shuffled.
inline bool supports_shuffled_decimals() {
    return cpu_has_ssse3();
}
#endif

#else

// Without SSE2 every number takes the general parser.
inline bool read_short_decimal(const char*, std::size_t, double&) { return false; }

#endif

}  // namespace hv::core
