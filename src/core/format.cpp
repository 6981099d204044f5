#include "core/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace hv::core {

namespace {

std::string printf_double(const char* spec, int precision, double v) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, spec, precision, v);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, n);
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec, precision, v);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

std::string group_thousands(std::string s) {
    std::size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    std::size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    for (std::size_t i = end; i > start + 3; i -= 3) s.insert(i - 3, 1, ',');
    return s;
}

}  // namespace

double round_to(double v, int decimals) {
    if (!std::isfinite(v)) return v;
    std::string s = printf_double("%.*f", decimals, v);
    return std::strtod(s.c_str(), nullptr);
}

double round_whole(double v) { return std::nearbyint(v); }

double round_significant(double v, int digits) {
    if (!std::isfinite(v) || v == 0.0) return v;
    std::string s = printf_double("%.*e", digits - 1, v);
    return std::strtod(s.c_str(), nullptr);
}

std::string fixed(double v, int decimals) { return printf_double("%.*f", decimals, v); }

std::string thousands(double v, int decimals) {
    if (!std::isfinite(v)) return fixed(v, decimals);
    return group_thousands(fixed(v, decimals));
}

std::string general(double v) { return printf_double("%.*g", 6, v); }

namespace {

// Significant digits a number's text shows: its digits after any leading zeros.
std::size_t significant_digits(std::string_view text) {
    std::size_t significant = 0;
    bool leading = true;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++significant;
    }
    return significant;
}

// Large numbers in a sentence read in words: 1234567 is "1.23457 million".
struct LargeUnit {
    double scale;
    const char* word;
};
constexpr LargeUnit LARGE_UNITS[] = {{1e6, "million"}, {1e9, "billion"}, {1e12, "trillion"}};

// The text of a number in a sentence with at most 6 significant digits, without the sign of a
// zero: fixed(v, decimals) (grouped in thousands or not) when that is short enough; else v
// rounded to 6 significant digits, with fewer decimals below a million and in millions,
// billions or trillions above; else (from a thousand trillion on) general(v).
std::string sentence_form(double v, int decimals, bool grouped) {
    const auto layout = [grouped](double x, int d) { return grouped ? thousands(x, d) : fixed(x, d); };
    std::string text = layout(v, decimals);
    if (significant_digits(text) <= 6) return unsigned_zero(std::move(text));
    if (!std::isfinite(v)) return general(v);
    const double r = round_significant(v, 6);
    if (std::fabs(r) < LARGE_UNITS[0].scale) {
        const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(r))));
        return unsigned_zero(layout(r, std::clamp(5 - magnitude, 0, decimals)));
    }
    for (const LargeUnit& unit : LARGE_UNITS)
        if (std::fabs(r) < unit.scale * 1000) return general(r / unit.scale) + " " + unit.word;
    return general(v);
}

}  // namespace

std::string sentence_fixed(double v, int decimals) { return sentence_form(v, decimals, false); }

std::string sentence_thousands(double v, int decimals) { return sentence_form(v, decimals, true); }

std::string unsigned_zero(std::string text) {
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("-0.,") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::string shortest(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form, then laid out the way Python's repr
    // does: positional for decimal exponents from -4 up to 15, scientific otherwise.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e_pos = sci.find('e');
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);

    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + ebuf;
    }
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_digits)
        return out + digits + std::string(int_digits - digits.size(), '0') + ".0";
    return out + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
}

std::string integer(long long v) { return std::to_string(v); }

std::string plain(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return integer(static_cast<long long>(v));
    return shortest(v);
}

}  // namespace hv::core
