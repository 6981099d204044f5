/*
 * Measures, breaks and draws text on a Canvas, and shapes small strings for printing. Line
 * breaking lives in _lines alone: _wrap draws its lines and _wrap_h counts them, so a height
 * measured beforehand matches what is drawn with the same font, size and width. _fit_wrap relies
 * on this to try sizes before drawing. Baselines run downwards, so y shrinks with each line.
 */
#include "report/text.hpp"

#include <cctype>
#include <optional>

#include "core/ascii.hpp"
#include "core/format.hpp"
#include "core/number_text.hpp"

namespace hv::report {

std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The unsigned type keeps bytes from 0x80 up positive, which both the comparisons and
        // toupper need.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(std::toupper(c)));
        } else if (c == 0xC3 && i + 1 < s.size()) {
            // U+00E0..U+00FE (except the division sign) map to U+00C0..U+00DE.
            auto next = static_cast<unsigned char>(s[i + 1]);
            // Lower and upper case lie 0x20 apart in the second byte: é is C3 A9 and becomes C3
            // 89. The bounds leave ß (9F) and ÿ (BF) as they are, and B7 is the division sign.
            if (next >= 0xA0 && next <= 0xBE && next != 0xB7) next = static_cast<unsigned char>(next - 0x20);
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(next));
            // The second byte has been written already, so it is stepped over.
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

double tracked_width(Canvas& c, std::string_view text, std::string_view font, double size,
                     double tracking) {
    const std::size_t n = char_count(text);
    // The count is unsigned, so empty text needs its own case or n - 1 would wrap to a huge
    // number. Five characters have four gaps.
    const double gaps = n > 0 ? static_cast<double>(n - 1) : 0.0;
    return c.width(text, font, size) + tracking * gaps;
}

void _tracked(Canvas& c, double x, double y, std::string_view text, std::string_view font,
              double size, Rgb colour, TrackedOptions opt) {
    if (opt.centre || opt.right) {
        const double w = tracked_width(c, text, font, size, opt.tracking);
        // The drawing call takes a left edge, so x moves back by half the width or all of it: a
        // 100-point text centred on 300 starts at 250.
        x = opt.centre ? x - w / 2 : x - w;
    }
    c.tracked_text(x, y, text, font, size, colour, opt.tracking);
}

std::vector<std::string> _lines(Canvas& c, std::string_view text, std::string_view font,
                                double size, double max_width) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && core::is_ascii_space(text[i])) ++i;
        // Trailing white space ends here without adding an empty word.
        if (i >= text.size()) break;
        std::size_t j = i;
        while (j < text.size() && !core::is_ascii_space(text[j])) ++j;
        const std::string_view word = text.substr(i, j - i);
        i = j;
        const std::string candidate =
            current.empty() ? std::string(word) : current + " " + std::string(word);
        // The whole candidate line is measured again, not the sum of its words, so the joining
        // space counts towards the width.
        if (c.width(candidate, font, size) <= max_width) {
            current = candidate;
        } else {
            // When the very first word is too wide there is no line to close yet, and the check
            // prevents a blank one.
            if (!current.empty()) lines.push_back(current);
            current = std::string(word);
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

double _wrap(Canvas& c, double x, double y, std::string_view text, std::string_view font,
             double size, Rgb colour, double max_width, double leading) {
    double yy = y;
    for (const auto& line : _lines(c, text, font, size, max_width)) {
        c.text(x, yy, line, font, size, colour);
        yy -= leading;
    }
    // This is the baseline for whatever follows, already one leading below the last line; text
    // without words returns y unchanged.
    return yy;
}

double _wrap_h(Canvas& c, std::string_view text, std::string_view font, double size,
               double max_width, double leading) {
    return static_cast<double>(_lines(c, text, font, size, max_width).size()) * leading;
}

double _fit_wrap(Canvas& c, double x, double y, std::string_view text, std::string_view font,
                 double max_width, double max_height, const std::vector<double>& sizes,
                 Rgb colour) {
    for (double size : sizes) {
        // At 8.6 the leading is 12.04, so three lines need 36.12; a maximum height of 36 moves on
        // to the next size.
        const double leading = size * 1.4;
        if (_wrap_h(c, text, font, size, max_width, leading) <= max_height)
            return _wrap(c, x, y, text, font, size, colour, max_width, leading);
    }
    // An empty size list falls back to 7.4. The tighter leading applies only here: 7.4 gives 9.99
    // instead of 10.36.
    const double last = sizes.empty() ? 7.4 : sizes.back();
    return _wrap(c, x, y, text, font, last, colour, max_width, last * 1.35);
}

std::string _fmt(double v) { return core::general(v); }

std::string _fmt(std::string_view text) {
    // A number written as text (blanks around it allowed) prints in the general format.
    const std::optional<double> d = core::parse_decimal_trimmed(text);
    return d ? core::general(*d) : std::string(text);
}

std::string counted(const std::string& number, std::string_view noun, std::string_view plural) {
    // The printed text decides, not the value, so "1.00" takes the plural.
    if (number == "1") return number + " " + std::string(noun);
    return number + " " + (plural.empty() ? std::string(noun) + "s" : std::string(plural));
}

std::string unbracketed(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch == '(') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (!out.empty()) out += ", ";
        } else if (ch != ')') {
            out += ch;
        }
    }
    return out;
}

}  // namespace hv::report
