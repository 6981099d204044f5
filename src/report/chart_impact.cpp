#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "report/chart_canvas.hpp"
#include "report/charts.hpp"

namespace hv::report {

using namespace chart;

namespace {

Rgb impact_color(const std::string& label) {
    if (label == "High") return GOLD_DK;
    if (label == "Medium") return GOLD;
    if (label == "No effect") return RED;
    return BAR_TAN;  // "Low" and any other label
}

double impact_of(const core::ParamRec& p) {
    return std::isfinite(p.impact) ? p.impact : 0.0;
}

}  // namespace

std::string impact_chart(ChartFormat format, const std::vector<core::ParamRec>& params, int top) {
    // Largest impact first, ties in input order; then reversed so the largest is the top row.
    std::vector<const core::ParamRec*> shown;
    shown.reserve(params.size());
    for (const auto& p : params) shown.push_back(&p);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const core::ParamRec* a, const core::ParamRec* b) {
                         return impact_of(*a) > impact_of(*b);
                     });
    shown.resize(std::min(shown.size(), static_cast<std::size_t>(std::max(0, top))));
    std::reverse(shown.begin(), shown.end());

    const int rows = static_cast<int>(shown.size());
    const int slots = std::max(rows, 4);
    Figure fig(5.4, 0.28 * slots + 0.5, format);
    cairo_t* cr = fig.cr();

    double largest = 1.0;
    for (const auto* p : shown) largest = std::max(largest, impact_of(*p));
    // Fewer than four rows keep the bar thickness of a four-row chart, the rows at the top.
    const double bar_h = 0.62;
    Range y = bar_rows_range(slots, bar_h);
    y.lo += rows - slots;
    y.hi += rows - slots;
    const Axes ax = make_axes(fig, {0.36, 0.98, 0.03, 0.98}, {0, 1.35 * largest}, y);

    std::vector<std::string> labels(shown.size());
    cairo_save(cr);
    cairo_rectangle(cr, ax.x0, ax.y0, ax.width(), ax.height());
    cairo_clip(cr);
    for (int row = 0; row < rows; ++row) {
        const core::ParamRec& p = *shown[static_cast<std::size_t>(row)];
        labels[static_cast<std::size_t>(row)] = p.name;
        const double t = ax.py(row + bar_h / 2), h = ax.py(row - bar_h / 2) - t;
        set_color(cr, impact_color(p.impact_label));
        cairo_rectangle(cr, ax.px(0), t, ax.px(impact_of(p)) - ax.px(0), h);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    for (int row = 0; row < rows; ++row) {
        const core::ParamRec& p = *shown[static_cast<std::size_t>(row)];
        std::string text = core::fixed(impact_of(p), 1) + "%";
        if (p.dd_driver) text += "  DD driver";
        draw_text(cr, text, ax.px(impact_of(p) + 0.6), ax.py(row),
                  {"Disp", 7, INK, HAlign::Left, VAlign::Center});
    }
    draw_spine(cr, ax, Side::Left, LINE);
    draw_row_labels(cr, ax, labels, 7.4);
    return fig.encode();
}

}  // namespace hv::report
