#include <algorithm>
#include <array>
#include <cmath>

#include "core/format.hpp"
#include "report/chart_canvas.hpp"
#include "report/charts.hpp"

namespace hv::report {

using namespace chart;

namespace {

// Closed outline of a ring sector between angles a0 and a1 (degrees, counter-clockwise).
void sector_path(cairo_t* cr, const Axes& ax, double r_out, double r_in, double a0, double a1) {
    const double cx = ax.px(0), cy = ax.py(0);
    const double unit = ax.px(1) - ax.px(0);
    const double t0 = -a1 * M_PI / 180, t1 = -a0 * M_PI / 180;  // pixel space has y downwards
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r_out * unit, t0, t1);
    cairo_arc_negative(cr, cx, cy, r_in * unit, t1, t0);
    cairo_close_path(cr);
}

}  // namespace

std::string gauge_chart(ChartFormat format, double score,
                        const std::vector<std::string>& band_colors, ChartSize size) {
    Figure fig(size, format);
    cairo_t* cr = fig.cr();
    const Axes ax = make_equal_axes(fig, Area{}, {-1.15, 1.15}, {-0.62, 1.12});

    // Half ring, one equal sector per band colour, the lowest band at the left end.
    const std::size_t n = band_colors.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double span = 180.0 / static_cast<double>(n);
        sector_path(cr, ax, 1.0, 0.7, 180 - (i + 1) * span, 180 - i * span);
        fill_with_edge(cr, rgb(band_colors[i]), CREAM, 2);
    }

    // Needle: a straight arrow from the hub to 0.8 of the radius, its head within that length.
    const double s = std::isfinite(score) ? std::clamp(score, 0.0, 100.0) : 0.0;
    const double angle = (180.0 - s * 1.8) * M_PI / 180;
    const double len = 0.8, half_shaft = 0.006, half_head = 0.03, head = 0.1;
    const double ux = std::cos(angle), uy = std::sin(angle);  // along the needle
    const double nx = -uy, ny = ux;                           // across it
    auto at = [&](double along, double across) {
        return std::array<double, 2>{ax.px(along * ux + across * nx),
                                     ax.py(along * uy + across * ny)};
    };
    const std::array<std::array<double, 2>, 7> outline = {
        at(0, half_shaft), at(len - head, half_shaft), at(len - head, half_head),
        at(len, 0),        at(len - head, -half_head), at(len - head, -half_shaft),
        at(0, -half_shaft)};
    cairo_new_path(cr);
    for (std::size_t i = 0; i < outline.size(); ++i)
        i == 0 ? cairo_move_to(cr, outline[i][0], outline[i][1])
               : cairo_line_to(cr, outline[i][0], outline[i][1]);
    cairo_close_path(cr);
    set_color(cr, INK);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, Figure::pt(1));
    cairo_stroke(cr);

    // Hub.
    const double unit = ax.px(1) - ax.px(0);
    cairo_new_path(cr);
    cairo_arc(cr, ax.px(0), ax.py(0), 0.055 * unit, 0, 2 * M_PI);
    set_color(cr, INK);
    cairo_fill(cr);
    cairo_arc(cr, ax.px(0), ax.py(0), 0.028 * unit, 0, 2 * M_PI);
    set_color(cr, GOLD);
    cairo_fill(cr);

    // The score as given, not clamped.
    const std::string value = std::isfinite(score) ? core::fixed(score, 0) : "\xE2\x80\x93";
    draw_text(cr, value, ax.px(0), ax.py(-0.28),
              {"Disp-Bold", 27, INK, HAlign::Center, VAlign::Center});
    draw_text(cr, "/ 100", ax.px(0), ax.py(-0.52),
              {"Disp", 8, INK_SOFT, HAlign::Center, VAlign::Center});
    return fig.encode();
}

}  // namespace hv::report
