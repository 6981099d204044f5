#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "report/chart_canvas.hpp"
#include "report/charts.hpp"
#include "report/names.hpp"

namespace hv::report {

using namespace chart;

namespace {

Rgb impact_color(const std::string& label) {
    if (label == "High") return GOLD_DK;
    if (label == "Medium") return GOLD;
    if (label == "No effect") return RED;
    return BAR_TAN;  // "Low" and any other label
}

// Row labels are input names in the pages' font, so they read as they do in the tables.
constexpr double LABEL_SIZE = 7.4;
const TextStyle VALUE_STYLE{"Disp", 7, INK, HAlign::Left, VAlign::Center};

double impact_of(const core::ParamRec& p) {
    return std::isfinite(p.impact) ? p.impact : 0.0;
}

}  // namespace

ChartSize impact_size(int rows) {
    return {318, 18.0 * std::max(std::min(rows, 12), 4) + 34};
}

std::string impact_chart(ChartFormat format, const std::vector<core::ParamRec>& params, int top,
                         std::optional<ChartSize> size) {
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
    const ChartSize box = size.value_or(impact_size(rows));
    Figure fig(box, format);
    cairo_t* cr = fig.cr();

    // The row labels get the room a shown name needs at their size.
    const double label_room = NAME_WIDTH * LABEL_SIZE / NAME_SIZE + 6.5;
    const Area area{std::min(0.6, label_room / box.w), 0.98, 0.03, 0.98};
    // Value texts beside their bars: the axis reaches far enough that the longest ends inside
    // the figure, and at least to 1.35 x the largest impact.
    std::vector<std::string> values(shown.size());
    double largest = 1.0;
    const double plot_w = (area.right - area.left) * fig.width();
    const double room_right = (1.0 - area.left) * fig.width() - Figure::pt(2);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const core::ParamRec& p = *shown[i];
        values[i] = core::fixed(impact_of(p), 1) + "%" + (p.dd_driver ? "  DD driver" : "");
        largest = std::max(largest, impact_of(p));
    }
    double xmax = 1.35 * largest;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // The text starts 0.6 units after its bar and must end inside `room_right`.
        const double text = text_width_px(cr, values[i], VALUE_STYLE);
        const double free_px = room_right - text;
        if (free_px > 0 && plot_w > 0)
            xmax = std::max(xmax, (impact_of(*shown[i]) + 0.6) * plot_w / free_px);
    }
    // Fewer than four rows keep the bar thickness of a four-row chart, the rows at the top.
    const double bar_h = 0.62;
    Range y = bar_rows_range(slots, bar_h);
    y.lo += rows - slots;
    y.hi += rows - slots;
    const Axes ax = make_axes(fig, area, {0, xmax}, y);

    std::vector<std::string> labels(shown.size());
    cairo_save(cr);
    cairo_rectangle(cr, ax.x0, ax.y0, ax.width(), ax.height());
    cairo_clip(cr);
    for (int row = 0; row < rows; ++row) {
        const core::ParamRec& p = *shown[static_cast<std::size_t>(row)];
        labels[static_cast<std::size_t>(row)] = shown_name(p.name);
        const double t = ax.py(row + bar_h / 2), h = ax.py(row - bar_h / 2) - t;
        set_color(cr, impact_color(p.impact_label));
        cairo_rectangle(cr, ax.px(0), t, ax.px(impact_of(p)) - ax.px(0), h);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    for (int row = 0; row < rows; ++row) {
        const core::ParamRec& p = *shown[static_cast<std::size_t>(row)];
        draw_text(cr, values[static_cast<std::size_t>(row)], ax.px(impact_of(p) + 0.6),
                  ax.py(row), VALUE_STYLE);
    }
    draw_spine(cr, ax, Side::Left, LINE);
    draw_row_labels(cr, ax, labels, LABEL_SIZE, "Body");
    return fig.encode();
}

}  // namespace hv::report
