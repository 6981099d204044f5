/*
 * Plots pairs of in-sample and out-of-sample ranks as dots in a square unit range, with guide
 * lines, an optional star and a legend below. The legend and text are measured first, because the
 * plot area is whatever the margins for them leave over. The dots are then stamped into the pixels
 * in two passes, and cairo draws everything else over and around them. The vertical gaps summed
 * for the bottom margin are used again when the labels and legend are placed, so both places must
 * change together.
 */
#include <algorithm>
#include <cmath>

#include "report/chart_canvas.hpp"
#include "report/chart_dots.hpp"
#include "report/charts.hpp"

namespace hv::report {

using namespace chart;

namespace {

// Ranks at or above this in-sample rank are the in-sample top tenth.
constexpr double TOP_TENTH = 0.9;

// A point with NaN or infinity in either coordinate is left out, and a recommended point like that
// gives no star and no star legend entry.
bool finite(const std::array<double, 2>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb colour, double width_pt,
          bool dashed) {
    const double dashes[] = {Figure::pt(3), Figure::pt(2)};
    set_color(cr, colour);
    cairo_set_line_width(cr, Figure::pt(width_pt));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (dashed) cairo_set_dash(cr, dashes, 2, 0);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    // The dash pattern is part of the context's state, so it is cleared here; otherwise the solid
    // lines and spines stroked later would come out dashed.
    cairo_set_dash(cr, nullptr, 0, 0);
}

}  // namespace

std::string rank_scatter_chart(ChartFormat format, const std::vector<std::array<double, 2>>& points,
                               const std::optional<std::array<double, 2>>& rec, ChartSize size) {
    Figure fig(size, format);
    cairo_t* cr = fig.cr();

    const DotStyle rest{9, DOT_OTHER, true, DOT_OTHER, 0, 0.7};
    const DotStyle top{12, GOLD, true, GOLD_DK, 0.4, 0.9};
    const bool star = rec && finite(*rec);
    const bool any_top = std::any_of(points.begin(), points.end(), [](const auto& p) {
        return finite(p) && p[0] >= TOP_TENTH;
    });

    std::vector<LegendEntry> entries;
    entries.push_back(dot_entry(rest, "Pass"));
    if (any_top) entries.push_back(dot_entry(top, "In-sample top tenth"));
    if (star) entries.push_back(star_entry("Recommended pass"));
    // The legend sample is drawn with the same `line` call as the diagonal, at 5/8 of its box
    // height: a box 8 high puts it 5 below the top.
    entries.push_back({[](cairo_t* c, double x, double y, double w, double h) {
                           line(c, x, y + h * 0.625, x + w, y + h * 0.625, INK_SOFT, 0.8, true);
                       },
                       "Same rank"});
    // The legend is tried as a single row and falls back to two columns when it would exceed 96%
    // of the figure width. This must be settled before `below` is computed, since the column count
    // changes the legend's height.
    LegendStyle legend{MIN_CHART_TEXT, static_cast<int>(entries.size()), 0.6, 1.2};
    if (legend_extent(cr, entries, legend).w > 0.96 * fig.width()) legend.columns = 2;

    const TextStyle tick{"Disp", 7, INK_SOFT, HAlign::Center, VAlign::Top};
    const TextStyle label{"Disp", 7.5, INK, HAlign::Center, VAlign::Top};
    const LineBox tick_box = line_box(cr, "0123456789", tick);
    const LineBox label_box = line_box(cr, "In-sample rank, %", label);
    // Bottom margin from the plot downwards: gap, tick labels, gap, axis name, gap, legend, gap.
    const double below = Figure::pt(3) + tick_box.ascent + tick_box.descent + Figure::pt(3) +
                         label_box.ascent + label_box.descent + Figure::pt(4) +
                         legend_extent(cr, entries, legend).h + Figure::pt(2);
    // The vertical axis name is rotated, so its line height takes up width here. The widest tick
    // label, "100", sets the room for the ticks.
    const double left = Figure::pt(4) + label_box.ascent + label_box.descent + Figure::pt(3) +
                        text_width_px(cr, "100", tick) + Figure::pt(3);
    const Area area{left / fig.width(), 0.97, below / fig.height(), 0.97};
    // The range runs 0.03 past 0 and 1, so dots centred on the extreme ranks do not sit on the
    // frame.
    const Axes ax = make_axes(fig, area, {-0.03, 1.03}, {-0.03, 1.03});

    const Figure::Pixels pixels = fig.begin_pixels();
    const int cx0 = static_cast<int>(std::floor(ax.x0)), cx1 = static_cast<int>(std::ceil(ax.x1));
    const int cy0 = static_cast<int>(std::floor(ax.y0)), cy1 = static_cast<int>(std::ceil(ax.y1));
    // The top tenth is stamped second and so covers the other dots where they overlap.
    for (const bool top_group : {false, true}) {
        const DotStamp dot(top_group ? top : rest);
        for (const auto& p : points)
            if (finite(p) && (p[0] >= TOP_TENTH) == top_group)
                dot.stamp(pixels.data, pixels.stride, cx0, cy0, cx1, cy1, ax.px(p[0]), ax.py(p[1]));
    }
    fig.end_pixels(cx0, cy0, cx1, cy1);

    // The guides over the dots, as an SVG figure places its dots as one opaque image: the
    // medians of both ranks and the line where both ranks agree.
    line(cr, ax.px(0.5), ax.y0, ax.px(0.5), ax.y1, LINE, 0.6, false);
    line(cr, ax.x0, ax.py(0.5), ax.x1, ax.py(0.5), LINE, 0.6, false);
    line(cr, ax.px(0), ax.py(0), ax.px(1), ax.py(1), INK_SOFT, 0.8, true);

    if (star) {
        // The star is clamped to the rank range, so a value of 1.2 is drawn at 1 and not outside
        // the frame.
        const double x = std::clamp((*rec)[0], 0.0, 1.0), y = std::clamp((*rec)[1], 0.0, 1.0);
        draw_star(cr, ax.px(x), ax.py(y));
    }

    for (Side side : {Side::Left, Side::Right, Side::Top, Side::Bottom})
        draw_spine(cr, ax, side, LINE);
    const TextStyle ytick{"Disp", 7, INK_SOFT, HAlign::Right, VAlign::Center};
    const char* const ticks[] = {"0", "25", "50", "75", "100"};
    // Ranks are plotted as fractions but labelled as percentages: q = 1 gives position 0.25 and
    // the text "25".
    for (int q = 0; q <= 4; ++q) {
        const double v = q / 4.0;
        const std::string text = ticks[q];
        draw_text(cr, text, ax.px(v), ax.y1 + Figure::pt(3), tick);
        draw_text(cr, text, ax.x0 - Figure::pt(3), ax.py(v), ytick);
    }
    const double label_top = ax.y1 + Figure::pt(3) + tick_box.ascent + tick_box.descent + Figure::pt(3);
    draw_text(cr, "In-sample rank, % (100 = best)", (ax.x0 + ax.x1) / 2, label_top, label);
    draw_text(cr, "Out-of-sample rank, % (100 = best)", Figure::pt(4), (ax.y0 + ax.y1) / 2,
              {"Disp", 7.5, INK, HAlign::Center, VAlign::Top, true});
    draw_legend(cr, entries, legend, LegendAnchor::UpperCenter, fig.width() / 2.0,
                label_top + label_box.ascent + label_box.descent + Figure::pt(4));
    return fig.encode();
}

}  // namespace hv::report
