/*
 * Draws small report ornaments straight onto the Canvas, keeping no state between calls.
 * Coordinates grow upwards, so y is the lower edge of a box and y + h its top. Texts shown in
 * capitals are upper-cased before they are measured or drawn, since the width depends on the final
 * letters.
 */
#include "report/boxes.hpp"

#include "report/text.hpp"

namespace hv::report {

void _section(Canvas& c, double x, double y, std::string_view text, double width) {
    c.rect(x, y - 1, 8, 8, GOLD);
    _tracked(c, x + 15, y, upper(text), "Disp-Bold", 11.5, INK, {.tracking = 2.2});
    c.line(x, y - 8, x + width, y - 8, LINE, 0.7);
}

void _chip(Canvas& c, double x, double y, double w, double h, std::string_view label,
           std::string_view value, Rgb accent, std::string_view note) {
    c.round_rect(x, y, w, h, 4, CREAM_CARD, LINE, 0.7);
    // The accent strip follows the card's rounded top: clip it to the card's outline.
    c.save();
    c.round_rect_clip(x, y, w, h, 4);
    c.rect(x, y + h - 3, w, 3, accent);
    // Lifts the clip again; without this the value, note and later drawing would be cut to the
    // card.
    c.restore();
    c.text(x + 11, y + h - 30, value, "Mono-Bold", 15, INK);
    if (!note.empty()) {
        // The note may reach to 8 units from the right edge. A wider one is scaled down: 100 units
        // at size 7 with room for 50 is drawn at 3.5.
        const double nx = x + 11 + c.width(value, "Mono-Bold", 15) + 6, room = x + w - 8 - nx;
        const double nw = c.width(note, "Body", 7);
        c.text(nx, y + h - 30, note, "Body", nw > room ? 7 * room / nw : 7, INK_SOFT);
    }
    _tracked(c, x + 11, y + 9, upper(label), "Body", 6.4, INK_SOFT, {.tracking = 1.4});
}

double pill_width(Canvas& c, std::string_view text) {
    const std::string up = upper(text);
    // The 20 is the 10 units of padding on either side. Font, size and tracking must match those
    // in _pill, or the text will sit off centre.
    return 20 + tracked_width(c, up, "Body-Bold", 7.5, 1.2);
}

double _pill(Canvas& c, double x, double y, std::string_view text, Rgb colour) {
    const std::string up = upper(text);
    const double w = pill_width(c, text);
    c.round_rect(x, y, w, 15, 7.5, colour);
    _tracked(c, x + 10, y + 4.5, up, "Body-Bold", 7.5, WHITE, {.tracking = 1.2});
    return w;
}

void _chevron(Canvas& c, double cx, double cy, double size, Rgb colour, int n) {
    for (int i = 0; i < n; ++i) {
        // Each chevron is smaller than the last: size 10 with n = 3 gives about 10, 7.1 and 4.3.
        const double s = size - i * size / (n + 0.5);
        c.polyline({{cx - s, cy - 0.55 * s}, {cx, cy + 0.3 * s}, {cx + s, cy - 0.55 * s}}, colour,
                   1.1);
    }
}

void _corner_brackets(Canvas& c, double x, double y, double w, double h, Rgb colour, double arm,
                      double line_width) {
    const double r = x + w, t = y + h;
    c.polyline({{x, y + arm}, {x, y}, {x + arm, y}}, colour, line_width);
    c.polyline({{r - arm, y}, {r, y}, {r, y + arm}}, colour, line_width);
    c.polyline({{x, t - arm}, {x, t}, {x + arm, t}}, colour, line_width);
    c.polyline({{r - arm, t}, {r, t}, {r, t - arm}}, colour, line_width);
}

}  // namespace hv::report
