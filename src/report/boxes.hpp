// Box and mark helpers shared by the report pages: section titles, chips, pills, chevrons and
// corner brackets.
#pragma once

#include <string_view>

#include "report/canvas.hpp"
#include "report/palette.hpp"

namespace hv::report {

// A gold square, the upper-cased tracked title and a hair rule `width` long under both.
void _section(Canvas& c, double x, double y, std::string_view text, double width = CW);

// A rounded card w x h at (x, y) with an accent strip on top, the value and the label. A
// `note` (why a value is missing) stands small after the value, inside the card.
void _chip(Canvas& c, double x, double y, double w, double h, std::string_view label,
           std::string_view value, Rgb accent = GOLD, std::string_view note = {});

// Width of the pill `_pill` draws for this text.
double pill_width(Canvas& c, std::string_view text);
// A filled rounded label with the upper-cased text in white; returns its width.
double _pill(Canvas& c, double x, double y, std::string_view text, Rgb colour);

// `n` nested upward-pointing chevrons about (cx, cy).
void _chevron(Canvas& c, double cx, double cy, double size, Rgb colour, int n = 3);

// The four corner brackets of the rectangle (x, y, w, h).
void _corner_brackets(Canvas& c, double x, double y, double w, double h, Rgb colour = GOLD,
                      double arm = 14, double line_width = 1.2);

}  // namespace hv::report
