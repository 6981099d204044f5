// Text helpers shared by the report pages: tracked text, line breaking, wrapping, fitting and
// the general value format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/canvas.hpp"

namespace hv::report {

// Upper-cases ASCII and Latin-1 letters; other characters pass through.
std::string upper(std::string_view s);

// Width of tracked text: metric width plus tracking x (characters - 1, at least 0).
double tracked_width(Canvas& c, std::string_view text, std::string_view font, double size,
                     double tracking);

struct TrackedOptions {
    double tracking = 1.6;
    bool centre = false;  // centre the text on x
    bool right = false;   // end the text at x (ignored when centring)
};

// Text with `tracking` points of extra space after each glyph.
void _tracked(Canvas& c, double x, double y, std::string_view text, std::string_view font,
              double size, Rgb colour, TrackedOptions opt = {});

// Greedy line breaking at white space; a word wider than `max_width` stands alone on its line.
std::vector<std::string> _lines(Canvas& c, std::string_view text, std::string_view font,
                                double size, double max_width);

// Draws the lines of `_lines` from baseline y downwards; returns y - lines x leading.
double _wrap(Canvas& c, double x, double y, std::string_view text, std::string_view font,
             double size, Rgb colour, double max_width, double leading = 12);

// Height the wrapped text takes: lines x leading.
double _wrap_h(Canvas& c, std::string_view text, std::string_view font, double size,
               double max_width, double leading);

// Wraps at the first size whose height (leading = size x 1.4) fits `max_height`; when none fits,
// the last size with leading size x 1.35. Returns as `_wrap`.
double _fit_wrap(Canvas& c, double x, double y, std::string_view text, std::string_view font,
                 double max_width, double max_height,
                 const std::vector<double>& sizes = {8.6, 8.2, 7.8, 7.4}, Rgb colour = INK);

// A count and its noun, singular for a count that prints as "1": counted("1", "trade") is
// "1 trade", counted("431", "trade") is "431 trades"; a noun whose plural is not the noun and
// an "s" gives its plural: counted("2", "pass", "passes").
std::string counted(const std::string& number, std::string_view noun, std::string_view plural = {});

// The text with its own brackets opened into commas, so it can stand inside a bracket:
// "isolated peak (nearby settings much worse)" becomes "isolated peak, nearby settings much
// worse".
std::string unbracketed(std::string_view text);

// A value in the general format (6 significant digits); text that is not a number as itself.
std::string _fmt(double v);
std::string _fmt(std::string_view text);

}  // namespace hv::report
