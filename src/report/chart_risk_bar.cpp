/*
 * Draws a bar from 0 to 100 in three coloured segments, marks the score on it, names the segments
 * underneath and returns the encoded figure. Heights are axis units with the bar centred on 0,
 * from -0.25 to 0.25.
 */
#include <algorithm>
#include <cmath>

#include "report/chart_canvas.hpp"
#include "report/charts.hpp"

namespace hv::report {

using namespace chart;

// A score of 120 puts the marker at 99, and a NaN or infinite score puts it at 1.
std::string risk_bar_chart(ChartFormat format, double score, ChartSize size) {
    Figure fig(size, format);
    cairo_t* cr = fig.cr();
    const Axes ax = make_axes(fig, Area{}, {0, 100}, {-0.9, 0.7});

    struct Segment {
        double from, to;
        Rgb color;
        const char* label;
    };
    static const Segment segments[] = {
        {0, 30, GREEN, "LOW"}, {30, 60, AMBER, "MED"}, {60, 100, RED, "HIGH"}};
    for (const Segment& seg : segments) {
        cairo_new_path(cr);
        cairo_rectangle(cr, ax.px(seg.from), ax.py(0.25), ax.px(seg.to) - ax.px(seg.from),
                        ax.py(-0.25) - ax.py(0.25));
        fill_with_edge(cr, seg.color, CREAM, 1.5);
    }

    // Marker: a line through the bar and a downward triangle above it, never at the very ends.
    const double x = ax.px(std::isfinite(score) ? std::clamp(score, 1.0, 99.0) : 1.0);
    set_color(cr, INK);
    cairo_set_line_width(cr, Figure::pt(1.4));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(cr, x, ax.py(-0.25));
    cairo_line_to(cr, x, ax.py(0.3));
    cairo_stroke(cr);
    // `ty` is the triangle's middle. Pixel y grows downwards, so the tip at `ty + half` points at
    // the bar.
    const double half = Figure::pt(11) / 2, ty = ax.py(0.42);
    cairo_move_to(cr, x, ty + half);
    cairo_line_to(cr, x - half, ty - half);
    cairo_line_to(cr, x + half, ty - half);
    cairo_close_path(cr);
    // The path is kept after filling so that the stroke below can outline the same triangle.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, Figure::pt(1));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);

    for (const Segment& seg : segments)
        draw_text(cr, seg.label, ax.px((seg.from + seg.to) / 2), ax.py(-0.62),
                  {"Disp", MIN_CHART_TEXT, INK_SOFT, HAlign::Center, VAlign::Center});
    return fig.encode();
}

}  // namespace hv::report
