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

// A decoded PNG image, ready to be placed any number of times.
class Image {
public:
    // Throws std::runtime_error when the bytes are not a readable PNG.
    explicit Image(const std::string& png);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    cairo_surface_t* surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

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

    // Text starting at (x, y); the font is a registered role name. Characters the role's face
    // has no glyph for are drawn in the fallback face.
    void text(double x, double y, std::string_view s, std::string_view font, double size,
              Rgb colour);
    // Text with `tracking` points added after every glyph but the last.
    void tracked_text(double x, double y, std::string_view s, std::string_view font, double size,
                      Rgb colour, double tracking);
    // Width of the text in the font's metrics.
    double width(std::string_view s, std::string_view font, double size);

    // An image scaled to fill the box with bottom-left corner (x, y), w x h.
    void image(const Image& img, double x, double y, double w, double h);

    void save();
    void restore();
    // Closes the current page; drawing continues on a fresh one.
    void show_page();
    // Throws std::runtime_error when cairo has entered an error state.
    void check() const;

private:
    void round_rect_path(double x, double y, double w, double h, double radius);
    double flip(double y) const { return page_height_ - y; }

    cairo_t* cr_;
    double page_height_;
};

// A decoded PNG (an image surface the caller destroys); throws when unreadable.
cairo_surface_t* decode_png(const std::string& png);
// Draws `img` scaled to fill the box with top-left corner (x, y) in cairo user space.
void place_image(cairo_t* cr, cairo_surface_t* img, double x, double y, double w, double h);

// The text with every byte that is not part of a valid UTF-8 sequence, and every NUL, replaced
// by U+FFFD, so that a name in another encoding prints instead of failing the drawing (cairo
// refuses malformed text and then stops drawing altogether; its text also ends at a NUL).
std::string valid_utf8(std::string_view s);

// Number of Unicode characters in a UTF-8 text.
std::size_t char_count(std::string_view s);

}  // namespace hv::report
