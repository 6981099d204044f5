/*
 * Draws shapes, text and images given in page points with y upwards through a cairo context whose
 * y runs downwards. Each y goes through flip(), and a box is placed by its top edge, flip(y + h).
 * Drawing calls build a path, paint it and leave none behind, so shapes do not run into each
 * other; colour and line width do stay in the shared context, so each call sets what it needs.
 * cairo does not report a failure at the call that caused it, so check() turns it into an
 * exception, and show_page() calls that after each page.
 */
#include "report/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/utf8.hpp"
#include "report/charts.hpp"
#include "report/fonts.hpp"

namespace hv::report {

namespace {

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Fills and then outlines the current path, either one optional, and clears the path.
void fill_and_stroke(cairo_t* cr, std::optional<Rgb> fill, std::optional<Rgb> stroke,
                     double line_width) {
    if (fill) {
        set_colour(cr, *fill);
        // cairo_fill consumes the path, so the preserving variant is used while an outline still
        // has to follow it.
        if (stroke)
            cairo_fill_preserve(cr);
        else
            cairo_fill(cr);
    }
    if (stroke) {
        set_colour(cr, *stroke);
        cairo_set_line_width(cr, line_width);
        cairo_stroke(cr);
    }
    // With neither colour given, nothing has consumed the path yet; left in place, it would be
    // painted by the next rect(), which adds to the current path without clearing it.
    cairo_new_path(cr);
}

}  // namespace

std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = s[i] == '\0' ? 0 : core::utf8_sequence_length(s, i);
        if (len > 0) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            // One replacement per bad byte and a step of one byte, so a good character right after
            // a stray byte survives. Each replacement takes three bytes, so the result can outgrow
            // the reserve.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // Continuation bytes look like 10xxxxxx and are skipped: C3 A9 counts as one character.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The context takes its own reference to the surface, so the destructor releases the context
// alone.
Canvas::Canvas(cairo_surface_t* surface, double page_height)
    : cr_(cairo_create(surface)), page_height_(page_height) {
    // Unhinted metrics, so widths are the font's own, whatever the output resolution.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
}

Canvas::~Canvas() { cairo_destroy(cr_); }

void Canvas::rect(double x, double y, double w, double h, Rgb fill) {
    cairo_rectangle(cr_, x, flip(y + h), w, h);
    set_colour(cr_, fill);
    cairo_fill(cr_);
}

void Canvas::round_rect_path(double x, double y, double w, double h, double radius) {
    // At most half the shorter side, so opposite corners never overlap: a 10 x 4 box with radius 5
    // gets 2.
    const double r = std::max(0.0, std::min(radius, std::min(w, h) / 2));
    const double top = flip(y + h), bottom = flip(y);
    cairo_new_path(cr_);
    // cairo_arc joins each arc to the end of the one before with a straight line, which draws
    // three sides; closing the path adds the top.
    cairo_arc(cr_, x + w - r, top + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, x + w - r, bottom - r, r, 0, M_PI / 2);
    cairo_arc(cr_, x + r, bottom - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, x + r, top + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
}

void Canvas::round_rect(double x, double y, double w, double h, double radius,
                        std::optional<Rgb> fill, std::optional<Rgb> stroke, double line_width) {
    round_rect_path(x, y, w, h, radius);
    fill_and_stroke(cr_, fill, stroke, line_width);
}

void Canvas::round_rect_clip(double x, double y, double w, double h, double radius) {
    round_rect_path(x, y, w, h, radius);
    // A clip can only shrink the one in force, so a save() must come before this for restore() to
    // lift it.
    cairo_clip(cr_);
}

void Canvas::line(double x1, double y1, double x2, double y2, Rgb colour, double line_width) {
    polyline({{x1, y1}, {x2, y2}}, colour, line_width);
}

void Canvas::polyline(const std::vector<std::pair<double, double>>& points, Rgb colour,
                      double line_width) {
    if (points.size() < 2) return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].first, flip(points[0].second));
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr_, points[i].first, flip(points[i].second));
    set_colour(cr_, colour);
    cairo_set_line_width(cr_, line_width);
    cairo_stroke(cr_);
}

void Canvas::circle(double cx, double cy, double r, std::optional<Rgb> fill,
                    std::optional<Rgb> stroke, double line_width) {
    cairo_new_path(cr_);
    cairo_arc(cr_, cx, flip(cy), r, 0, 2 * M_PI);
    cairo_close_path(cr_);
    fill_and_stroke(cr_, fill, stroke, line_width);
}

void Canvas::polygon(const std::vector<std::pair<double, double>>& points, Rgb fill) {
    if (points.size() < 3) return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].first, flip(points[0].second));
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr_, points[i].first, flip(points[i].second));
    cairo_close_path(cr_);
    set_colour(cr_, fill);
    cairo_fill(cr_);
}

void Canvas::text(double x, double y, std::string_view s, std::string_view font, double size,
                  Rgb colour) {
    tracked_text(x, y, s, font, size, colour, 0.0);
}

void Canvas::tracked_text(double x, double y, std::string_view s, std::string_view font,
                          double size, Rgb colour, double tracking) {
    if (s.empty()) {
        runs_width(cr_, font, size, "");  // an unregistered role fails even for no text
        return;
    }
    const std::string str = valid_utf8(s);
    set_colour(cr_, colour);
    cairo_move_to(cr_, x, flip(y));
    show_runs(cr_, font, size, str, tracking);
    cairo_new_path(cr_);
}

double Canvas::width(std::string_view s, std::string_view font, double size) {
    // Cleaned just as tracked_text() cleans it, so replacement characters are measured too.
    return runs_width(cr_, font, size, valid_utf8(s));
}

void Canvas::image(const Image& img, double x, double y, double w, double h) {
    place_image(cr_, img.surface(), x, flip(y + h), w, h);
}

void Canvas::save() { cairo_save(cr_); }
void Canvas::restore() { cairo_restore(cr_); }

void Canvas::show_page() {
    cairo_show_page(cr_);
    check();
}

void Canvas::check() const {
    // The first error sticks to the context and turns later drawing into no-ops, so one check per
    // page catches a failure anywhere on it.
    const cairo_status_t st = cairo_status(cr_);
    if (st != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("PDF drawing failed: ") +
                                 cairo_status_to_string(st));
}

}  // namespace hv::report
