/*
 * Draws one horizontal bar per sub-score over a full-length track, with the rounded score beside
 * it, and returns the encoded figure. Bars are drawn inside a clip to the plot area; the numbers
 * follow once the clip is lifted, so they may run past it.
 */
#include <cmath>

#include "core/format.hpp"
#include "report/chart_canvas.hpp"
#include "report/charts.hpp"

namespace hv::report {

using namespace chart;

std::string subscores_chart(ChartFormat format, const std::vector<core::SubScore>& subscores,
                            ChartSize size) {
    Figure fig(size, format);
    cairo_t* cr = fig.cr();
    const int rows = static_cast<int>(subscores.size());
    const double bar_h = 0.62;
    // The axis ends at 112 to leave room for the numbers: a score of 100 has its text starting at
    // 102.
    const Axes ax = make_axes(fig, {0.34, 0.98, 0.04, 0.98}, {0, 112}, bar_rows_range(rows, bar_h));

    // The first record goes on the top row.
    std::vector<std::string> labels(subscores.size());
    cairo_save(cr);
    cairo_rectangle(cr, ax.x0, ax.y0, ax.width(), ax.height());
    cairo_clip(cr);
    for (int row = 0; row < rows; ++row) {
        // Row 0 is the lowest, so with five records row 4 shows record 0.
        const core::SubScore& s = subscores[static_cast<std::size_t>(rows - 1 - row)];
        labels[static_cast<std::size_t>(row)] = s.label;
        const double top = ax.py(row + bar_h / 2), h = ax.py(row - bar_h / 2) - top;
        set_color(cr, TRACK);
        cairo_rectangle(cr, ax.px(0), top, ax.px(100) - ax.px(0), h);
        cairo_fill(cr);
        // A score that is not finite leaves an empty track, and the second loop prints no number
        // for it.
        if (!std::isfinite(s.score)) continue;
        set_color(cr, score_class_color(s.score));
        cairo_rectangle(cr, ax.px(0), top, ax.px(s.score) - ax.px(0), h);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    for (int row = 0; row < rows; ++row) {
        const core::SubScore& s = subscores[static_cast<std::size_t>(rows - 1 - row)];
        if (!std::isfinite(s.score)) continue;
        draw_text(cr, core::fixed(s.score, 0), ax.px(s.score + 2), ax.py(row),
                  {"Disp-Bold", 7.2, INK, HAlign::Left, VAlign::Center});
    }
    draw_spine(cr, ax, Side::Left, LINE);
    draw_row_labels(cr, ax, labels, 7.6);
    return fig.encode();
}

}  // namespace hv::report
