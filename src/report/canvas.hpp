// The PDF drawing canvas: a cairo context on a PDF surface, addressed in PDF points with the
// origin at the bottom-left corner of the page and y upwards. Text positions are baselines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cairo.h>

#include "report/palette.hpp"

namespace hv::report {

class Canvas {
public:
    // Draws on `surface` (not owned), whose pages are `page_height` points high.
    Canvas(cairo_surface_t* surface, double page_height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() { return cr_; }

    void rect(double x, double y, double w, double h, Rgb fill);
    void round_rect(double x, double y, double w, double h, double radius,
                    std::optional<Rgb> fill, std::optional<Rgb> stroke = std::nullopt,
                    double line_width = 1.0);
    // Restricts later drawing to the rounded rectangle, until the next restore().
    void round_rect_clip(double x, double y, double w, double h, double radius);
    void line(double x1, double y1, double x2, double y2, Rgb colour, double line_width);
    // Connected segments through `points`, stroked, not closed.
    void polyline(const std::vector<std::pair<double, double>>& points, Rgb colour,
                  double line_width);
    void circle(double cx, double cy, double r, std::optional<Rgb> fill,
                std::optional<Rgb> stroke = std::nullopt, double line_width = 1.0);
    // A closed path through `points`, filled without stroke.
    void polygon(const std::vector<std::pair<double, double>>& points, Rgb fill);

    // Text starting at (x, y); the font is a registered role name.
    void text(double x, double y, std::string_view s, std::string_view font, double size,
              Rgb colour);
    // Text with `tracking` points added after every glyph but the last.
    void tracked_text(double x, double y, std::string_view s, std::string_view font, double size,
                      Rgb colour, double tracking);
    // Width of the text in the font's metrics.
    double width(std::string_view s, std::string_view font, double size);

    // A PNG image scaled to fill the box with bottom-left corner (x, y), w x h.
    void image(const std::string& png, double x, double y, double w, double h);

    void save();
    void restore();
    // Closes the current page; drawing continues on a fresh one.
    void show_page();
    // Throws std::runtime_error when cairo has entered an error state.
    void check() const;

private:
    void round_rect_path(double x, double y, double w, double h, double radius);
    void select_font(std::string_view font, double size);
    double flip(double y) const { return page_height_ - y; }

    cairo_t* cr_;
    double page_height_;
};

// Number of Unicode characters in a UTF-8 text.
std::size_t char_count(std::string_view s);

}  // namespace hv::report
