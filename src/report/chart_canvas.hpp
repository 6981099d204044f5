// Drawing helpers shared by the report charts: a figure on an opaque cairo image surface,
// axes that map data to pixels, text placed by alignment, frame lines, tick positions, a
// legend and the PNG encoder. Everything here is per call; nothing is shared between charts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

#include "report/charts.hpp"
#include "report/palette.hpp"

namespace hv::report::chart {

// Chart colours beyond the page palette.
inline constexpr Rgb BAR_TAN = rgb("#D8CBA6");
inline constexpr Rgb DOT_OTHER = rgb("#CBBE9C");
inline constexpr Rgb TRACK = rgb("#ECE4D0");
inline constexpr Rgb CLASS_LOW_MID = rgb("#C0703C");
inline constexpr Rgb CLASS_HIGH_MID = rgb("#8FA24E");

// The colour of a 0-100 score's class, lowest class red, highest green.
Rgb score_class_color(double score);

// One figure: a surface of inches x CHART_DPI pixels (an opaque image, or an SVG document of
// as many user units) filled with the cream ground.
class Figure {
  public:
    Figure(double width_in, double height_in, ChartFormat format = ChartFormat::png);
    // A figure of `size` points.
    Figure(ChartSize size, ChartFormat format)
        : Figure(size.w / 72.0, size.h / 72.0, format) {}
    ~Figure();
    Figure(const Figure&) = delete;
    Figure& operator=(const Figure&) = delete;

    cairo_t* cr() const { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Points at the figure's scale to pixels.
    static double pt(double points) { return points * CHART_DPI / 72.0; }

    // Direct access to opaque RGB24 pixels (cairo's native 0x00RRGGBB words), for drawings
    // too dense for one path per mark; to be taken before anything but the ground is drawn.
    // A PNG figure hands out its own pixels. An SVG figure hands out a cream image of its
    // size, which `end_pixels` places into the drawing as one embedded image, clipped to the
    // rectangle [x0, x1) x [y0, y1) the marks were confined to.
    struct Pixels {
        unsigned char* data = nullptr;
        int stride = 0;
    };
    Pixels begin_pixels();
    void end_pixels(int x0, int y0, int x1, int y1);

    // The figure as PNG bytes (8-bit RGB, no alpha); only for a PNG figure.
    std::string png() const;
    // The figure as one <svg> element, without an XML declaration, every id prefixed with a
    // tag derived from the drawing; only for an SVG figure. Ends the drawing.
    std::string svg();
    // The figure in its format.
    std::string encode();

  private:
    ChartFormat format_;
    std::string svg_;                    // the SVG surface's output so far
    cairo_surface_t* raster_ = nullptr;  // an SVG figure's pixels between begin and end
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    int width_ = 0, height_ = 0;
};

// Plotting area as fractions of the figure, measured from its bottom-left corner.
struct Area {
    double left = 0.125, right = 0.9, bottom = 0.11, top = 0.88;
};

// A plotting area in pixels (y downwards) with its data ranges.
struct Axes {
    double x0 = 0, x1 = 0;  // left and right edge in pixels
    double y0 = 0, y1 = 0;  // top and bottom edge in pixels
    double xmin = 0, xmax = 1, ymin = 0, ymax = 1;

    double px(double x) const { return x0 + (x - xmin) / (xmax - xmin) * (x1 - x0); }
    double py(double y) const { return y1 - (y - ymin) / (ymax - ymin) * (y1 - y0); }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

struct Range {
    double lo = 0, hi = 1;
};

// Axes over `area` with the given ranges.
Axes make_axes(const Figure& fig, const Area& area, Range x, Range y);

// Axes inside `area` shrunk, centred, so one data unit is as long on both axes.
Axes make_equal_axes(const Figure& fig, const Area& area, Range x, Range y);

// The data range widened by 5 % of its span on each side; a span of zero is first opened
// around the value so the range never collapses.
Range with_margins(double lo, double hi);

// Vertical range of horizontal bars `height` high on rows 0 .. rows - 1, with margins.
Range bar_rows_range(int rows, double height);

// Row labels left of the plotting area, right-aligned and centred on each row, shortened at
// their start when they would run off the figure.
void draw_row_labels(cairo_t* cr, const Axes& ax, const std::vector<std::string>& labels,
                     double size, const char* role = "Disp");

// Paints the plotting area with `color`.
void fill_area(cairo_t* cr, const Axes& ax, Rgb color);

enum class Side { Left, Right, Top, Bottom };
// One frame line along a side of the plotting area, 0.8 pt wide.
void draw_spine(cairo_t* cr, const Axes& ax, Side side, Rgb color);

enum class HAlign { Left, Center, Right };
enum class VAlign { Baseline, Center, CenterBaseline, Top, Bottom };

struct TextStyle {
    const char* role = "Disp";
    double size = 10.0;  // points
    Rgb color = INK;
    HAlign ha = HAlign::Left;
    VAlign va = VAlign::Baseline;
    bool vertical = false;  // rotated a quarter turn counter-clockwise
};

// Draws `text` anchored at (x, y) in pixels.
void draw_text(cairo_t* cr, std::string_view text, double x, double y, const TextStyle& style);

// Advance width of `text` in pixels.
double text_width_px(cairo_t* cr, std::string_view text, const TextStyle& style);

// Ascent and descent of the line box in pixels, as a text line of the style is laid out.
struct LineBox {
    double ascent = 0, descent = 0;
};
LineBox line_box(cairo_t* cr, std::string_view text, const TextStyle& style);

// `text` shortened at its start with a leading ellipsis so that it fits `max_px`; the text
// itself when it fits already.
std::string fit_left(cairo_t* cr, const std::string& text, double max_px, const TextStyle& style);

// Tick positions for a range: multiples of a step of 1, 2, 2.5 or 5 times a power of ten,
// at most `max_ticks` intervals, only the ticks inside the range.
std::vector<double> nice_ticks(double lo, double hi, int max_ticks);

// Tick label for a value among ticks spaced `step` apart.
std::string tick_label(double value, double step);

// One legend entry: the handle draws its symbol in the box (x, y top-left, w x h pixels).
struct LegendEntry {
    std::function<void(cairo_t*, double x, double y, double w, double h)> handle;
    std::string label;
};

struct LegendStyle {
    double size = 7.0;  // text size in points
    int columns = 1;
    double handle_pad = 0.8;  // between handle and text, in text sizes
    double column_gap = 2.0;  // between columns, in text sizes
};

enum class LegendAnchor { UpperRight, UpperCenter };

// The size a legend takes below its anchor point, in pixels.
struct LegendExtent {
    double w = 0, h = 0;
};
LegendExtent legend_extent(cairo_t* cr, const std::vector<LegendEntry>& entries,
                           const LegendStyle& style);

// Lays out and draws a frameless legend. For UpperRight, (x, y) is the plotting area's upper
// right corner; for UpperCenter it is a point the legend hangs below, centred on it.
void draw_legend(cairo_t* cr, const std::vector<LegendEntry>& entries, const LegendStyle& style,
                 LegendAnchor anchor, double x, double y);

// Circle marker of area `area_pt2` square points centred at (x, y) pixels.
void circle_path(cairo_t* cr, double x, double y, double area_pt2);
// Five-pointed star marker of area `area_pt2` square points centred at (x, y), point up.
void star_path(cairo_t* cr, double x, double y, double area_pt2);

void set_color(cairo_t* cr, Rgb c, double alpha = 1.0);
// Fills the current path with `face` and outlines it in `edge`, `edge_pt` points wide with
// mitred corners; the path is used up.
void fill_with_edge(cairo_t* cr, Rgb face, Rgb edge, double edge_pt);

}  // namespace hv::report::chart
