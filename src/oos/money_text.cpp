/*
 * Turns the text of a report or trade-list cell into an amount, a percentage or both.
 * parse_value_text splits a value from a second one in parentheses and passes each part to
 * parse_amount, which scans it once, collecting digits and marks while it steps over spaces,
 * currency and signs. plain_digits then decides which mark is the decimal one, and
 * core::parse_decimal converts the result. Unrecognised characters make a part fail instead of
 * being skipped, which lets callers tell a value from a label. No state is kept between calls.
 */
#include "oos/money_text.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/ascii.hpp"
#include "core/column_plan.hpp"
#include "core/number_text.hpp"

namespace hv::oos {
namespace {

// Length of a space-like character at s[i]: ASCII white space, the no-break, figure, thin
// and narrow no-break spaces; 0 for anything else.
std::size_t space_at(std::string_view s, std::size_t i) {
    // The index must lie inside the text, as s[i] is read without a check; the longer forms are
    // tested with starts_with, which copes with a text that ends early.
    if (core::is_ascii_space(s[i])) return 1;
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("\xC2\xA0")) return 2;
    for (std::string_view sp : {"\xE2\x80\x87", "\xE2\x80\x89", "\xE2\x80\xAF"})
        if (rest.starts_with(sp)) return 3;
    return 0;
}

// Length of a currency symbol at s[i]: $, ¢, £, ¥ or one of the currency-symbol block
// (U+20A0 to U+20CF: €, ₽, ₹, ₿ ...); 0 for anything else.
std::size_t currency_symbol_at(std::string_view s, std::size_t i) {
    if (s[i] == '$') return 1;
    const std::string_view rest = s.substr(i);
    if (rest.size() >= 2 && rest[0] == '\xC2' && (rest[1] == '\xA2' || rest[1] == '\xA3' ||
                                                   rest[1] == '\xA5'))
        return 2;
    if (rest.size() >= 3 && rest[0] == '\xE2') {
        const auto b1 = static_cast<unsigned char>(rest[1]), b2 = static_cast<unsigned char>(rest[2]);
        // A lead byte of E2 stands for 0x2000, and the next two bytes add six bits each: € is E2
        // 82 AC, giving 0x2000 + 0x80 + 0x2C = U+20AC. The masks drop the high bits, so the tests
        // on b1 and b2 below are needed to keep ASCII bytes from passing as part of a symbol.
        const unsigned cp = 0x2000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if (b1 >= 0x80 && b2 >= 0x80 && cp >= 0x20A0 && cp <= 0x20CF) return 3;
    }
    return 0;
}

// The text without space-like characters at either end.
std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && space_at(s, 0)) s.remove_prefix(space_at(s, 0));
    for (bool cut = true; cut && !s.empty();) {
        cut = false;
        for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
            // The last byte does not tell where its character starts, so tails of one to three
            // bytes are tried. The length must equal k: in "x 12" the three-byte tail starts with
            // a space, but one of length 1, and nothing may be cut.
            if (space_at(s, s.size() - k) == k) {
                s.remove_suffix(k);
                cut = true;
                break;
            }
        }
    }
    return s;
}

// ASCII only, so a Cyrillic currency word ends in the final rejection of parse_amount.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The digits, marks and exponent of a number with its group separators removed and a
// full stop as the decimal mark; empty when the marks do not make one number.
std::string plain_digits(std::string_view body) {
    std::string s;
    for (char c : body)
        if (c != '\'') s.push_back(c);
    std::string mantissa = s, exponent;
    if (const auto e = s.find_first_of("eE"); e != std::string::npos) {
        mantissa = s.substr(0, e);
        exponent = s.substr(e);
        // An exponent is a whole number, so a mark inside it means the text is not one number.
        if (exponent.find_first_of(".,") != std::string::npos) return {};
    }
    const auto commas = std::count(mantissa.begin(), mantissa.end(), ',');
    const auto stops = std::count(mantissa.begin(), mantissa.end(), '.');
    char group = ',';
    if (commas > 0 && stops > 0) {
        // The later mark is the decimal one: "1.234,56" drops the full stop and gives "1234.56",
        // while "1,234.56" drops the comma.
        group = mantissa.rfind(',') > mantissa.rfind('.') ? '.' : ',';
    } else if (commas == 1) {
        // Three digits after a lone comma make it a group mark, so "1,234" is 1234. A lone full
        // stop has no such rule: "1.234" stays a fraction.
        const std::size_t after = mantissa.size() - mantissa.find(',') - 1;
        if (after != 3) group = '.';  // "12,5": a decimal comma
    } else if (stops > 1) {
        group = '.';  // "1.234.567"
    }
    std::string out;
    for (char c : mantissa) {
        if (c == group) continue;
        out.push_back(c == ',' ? '.' : c);
    }
    // Catches mixed marks such as "1,234.56,7", which would leave two decimal points.
    if (std::count(out.begin(), out.end(), '.') > 1) return {};
    return out + exponent;
}

}  // namespace

// The flags act as a small state machine: in_number while digits are collected, after_number once
// a currency or percent sign has closed them. Spaces change neither, which is how "1 234,56"
// becomes one number.
std::optional<double> parse_amount(std::string_view text, bool* is_percent) {
    bool negative = false, percent = false, sign_seen = false, brackets = false;
    std::string_view t = trim_spaces(text);
    // Accounting parentheses around the whole value: a loss.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        brackets = true;
        t = t.substr(1, t.size() - 2);
    }
    std::string body;
    std::size_t i = 0;
    bool in_number = false, after_number = false;
    while (i < t.size()) {
        const char c = t[i];
        if (std::size_t n = space_at(t, i)) {
            i += n;
            continue;
        }
        if (std::size_t n = currency_symbol_at(t, i)) {
            if (in_number) after_number = true, in_number = false;
            i += n;
            continue;
        }
        const bool minus_sign = c == '-' || t.substr(i).starts_with("\xE2\x88\x92");
        // One sign is accepted, before the digits, on either side of a currency symbol: "-$5" and
        // "$-5" both give -5. A later minus, as in "5-3", falls through to the rejection at the
        // end of the loop.
        if ((minus_sign || c == '+') && !in_number && !after_number && !sign_seen) {
            sign_seen = true;
            negative = minus_sign;
            i += t.substr(i).starts_with("\xE2\x88\x92") ? 3 : 1;
            continue;
        }
        if (c == '%') {
            if (percent) return std::nullopt;
            percent = true;
            if (in_number) after_number = true, in_number = false;
            ++i;
            continue;
        }
        if (is_letter(c)) {
            std::size_t j = i;
            while (j < t.size() && is_letter(t[j])) ++j;
            const std::string_view word = t.substr(i, j - i);
            // Only an e directly followed by a digit or sign is an exponent, so the word in "12
            // EUR" goes on to the currency test.
            const bool exponent = in_number && (word == "e" || word == "E") && j < t.size() &&
                                  (core::is_digit(t[j]) || t[j] == '-' || t[j] == '+');
            if (exponent) {
                body.push_back('e');
                if (t[j] == '-' || t[j] == '+') body.push_back(t[j++]);
                i = j;
                continue;
            }
            if (body.empty() && !in_number &&
                (core::equals_ignoring_case(word, "inf") ||
                 core::equals_ignoring_case(word, "infinity"))) {
                body = "inf";
                after_number = true;
                i = j;
                continue;
            }
            if (!core::is_currency_word(word)) return std::nullopt;
            if (in_number) after_number = true, in_number = false;
            i = j;
            continue;
        }
        if (core::is_digit(c) || ((c == '.' || c == ',' || c == '\'') && in_number) ||
            (c == '.' && !in_number && i + 1 < t.size() && core::is_digit(t[i + 1]))) {
            // Without this, "12 USD 34" would be read as 1234.
            if (after_number) return std::nullopt;  // a second number
            in_number = true;
            body.push_back(c);
            ++i;
            continue;
        }
        return std::nullopt;
    }
    if (body.empty()) return std::nullopt;
    // Parentheses and a sign both state the direction, so "(-5)" is refused rather than negated
    // twice.
    if (brackets && sign_seen) return std::nullopt;
    std::optional<double> v;
    if (body == "inf") {
        v = INFINITY;
    } else {
        if (body.back() == '.' || body.back() == ',' || body.back() == '\'') return std::nullopt;
        const std::string digits = plain_digits(body);
        if (digits.empty()) return std::nullopt;
        v = core::parse_decimal(digits);
    }
    if (!v || std::isnan(*v)) return std::nullopt;
    // Written only on success; after a failure the caller's variable keeps its earlier value.
    if (is_percent) *is_percent = percent;
    return (negative || brackets) ? -*v : *v;
}

ValueText parse_value_text(std::string_view text) {
    const std::string_view t = trim_spaces(text);
    ValueText out;
    // Fills the slot of the part's kind unless it is taken; false when the part is no amount.
    const auto put = [&](std::string_view part) {
        bool pct = false;
        const auto v = parse_amount(part, &pct);
        if (!v) return false;
        auto& slot = pct ? out.percent : out.amount;
        // The first part of a kind wins: "12 (7)" keeps 12 as the amount.
        if (!slot) slot = v;
        return true;
    };
    const std::size_t open = t.find('(');
    // An opening parenthesis at the very start is left to parse_amount, which reads "(1,330.00)"
    // as a loss of 1330.
    const bool pair = open != std::string_view::npos && open > 0 && t.back() == ')' &&
                      t.find('(', open + 1) == std::string_view::npos;
    if (!pair) {
        put(t);
        return out;
    }
    // The first part must be a value or nothing is returned, but a failed second part is ignored:
    // "5 (n/a)" still gives 5. The second part is passed without its parentheses, so "67.73
    // (12.12%)" yields a positive 12.12.
    if (!put(t.substr(0, open))) return {};
    put(t.substr(open + 1, t.size() - open - 2));
    return out;
}

}  // namespace hv::oos
