/*
 * Draws two-component points as a scatter of three dot layers with a star on top and returns the
 * encoded figure. One pass over the points gives each its group and grows the data range, and the
 * axes are built from that range. The dots are then stamped straight into the pixels, group by
 * group in rising number, so the chosen profile lies over the others. Cairo adds the star, frame,
 * axis names and legend last.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "report/chart_canvas.hpp"
#include "report/chart_dots.hpp"
#include "report/charts.hpp"

namespace hv::report {

using namespace chart;

namespace {

bool finite(const core::Point2& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

}  // namespace

std::string landscape_chart(ChartFormat format, const std::vector<core::Point2>& xy,
                            const std::vector<int>& labels, int chosen_label,
                            const std::optional<core::Point2>& rec_xy,
                            const std::optional<int>& alt_label, ChartSize size) {
    Figure fig(size, format);
    cairo_t* cr = fig.cr();

    // Groups: 0 the rest, 1 the highest-scoring profile, 2 the chosen profile. A result
    // without a label belongs to the rest.
    std::vector<unsigned char> group(xy.size(), 0);
    bool any_alt = false;
    // The range starts inverted, low at +infinity and high at -infinity, so the first point sets
    // both ends. If nothing extends it, low stays above high, which is how `empty` is recognised.
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo, ylo = xlo, yhi = -xlo;
    auto extend = [&](const core::Point2& p) {
        xlo = std::min(xlo, p[0]), xhi = std::max(xhi, p[0]);
        ylo = std::min(ylo, p[1]), yhi = std::max(yhi, p[1]);
    };
    for (std::size_t i = 0; i < xy.size(); ++i) {
        if (!finite(xy[i])) continue;
        extend(xy[i]);
        if (i >= labels.size()) continue;
        // The chosen label is tested first: if `alt_label` equals it, the points go to group 2,
        // `any_alt` stays false and the top-score layer and legend entry are left out.
        if (labels[i] == chosen_label)
            group[i] = 2;
        else if (alt_label && labels[i] == *alt_label)
            group[i] = 1, any_alt = true;
    }
    const bool star = rec_xy && finite(*rec_xy);
    // The star widens the range too, so it lies within the axes even when it is far from the dots.
    if (star) extend(*rec_xy);
    const bool empty = !(xlo <= xhi);
    const Axes ax =
        make_axes(fig, {0.09, 0.97, 0.25, 0.97}, empty ? Range{0, 1} : with_margins(xlo, xhi),
                  empty ? Range{0, 1} : with_margins(ylo, yhi));

    const DotStyle rest{10, DOT_OTHER, true, DOT_OTHER, 0, 0.6};
    const DotStyle top{14, RED, false, RED, 0.5, 0.7};
    const DotStyle chosen{18, GOLD, true, GOLD_DK, 0.4, 0.95};
    const DotStyle* styles[] = {&rest, &top, &chosen};

    const Figure::Pixels pixels = fig.begin_pixels();
    // The stamping bounds round outwards, so 30.4 to 200.2 becomes 30 to 201 and partly covered
    // edge pixels are kept.
    const int cx0 = static_cast<int>(std::floor(ax.x0)), cx1 = static_cast<int>(std::ceil(ax.x1));
    const int cy0 = static_cast<int>(std::floor(ax.y0)), cy1 = static_cast<int>(std::ceil(ax.y1));
    for (unsigned char g = 0; g < 3; ++g) {
        if (g == 1 && !any_alt) continue;
        const DotStamp dot(*styles[g]);
        for (std::size_t i = 0; i < xy.size(); ++i)
            if (group[i] == g && finite(xy[i]))
                dot.stamp(pixels.data, pixels.stride, cx0, cy0, cx1, cy1, ax.px(xy[i][0]),
                          ax.py(xy[i][1]));
    }
    fig.end_pixels(cx0, cy0, cx1, cy1);

    cairo_save(cr);
    cairo_rectangle(cr, ax.x0, ax.y0, ax.width(), ax.height());
    cairo_clip(cr);
    if (star) draw_star(cr, ax.px((*rec_xy)[0]), ax.py((*rec_xy)[1]));
    cairo_restore(cr);

    for (Side side : {Side::Left, Side::Right, Side::Top, Side::Bottom})
        draw_spine(cr, ax, side, LINE);
    draw_text(cr, "Component 1", (ax.x0 + ax.x1) / 2, ax.y1 + Figure::pt(2),
              {"Disp", 7.5, INK, HAlign::Center, VAlign::Top});
    draw_text(cr, "Component 2", ax.x0 - Figure::pt(4), (ax.y0 + ax.y1) / 2,
              {"Disp", 7.5, INK, HAlign::Center, VAlign::Bottom, true});

    std::vector<LegendEntry> entries;
    entries.push_back(dot_entry(rest, "Other profiles"));
    if (any_alt) entries.push_back(dot_entry(top, "Top score (over firm limit)"));
    entries.push_back(dot_entry(chosen, "Recommended profile"));
    if (star) entries.push_back(star_entry("Recommended pass"));
    draw_legend(cr, entries, {MIN_CHART_TEXT, 2, 0.3, 1.2}, LegendAnchor::UpperCenter, (ax.x0 + ax.x1) / 2,
                ax.y1 + 0.09 * ax.height());
    return fig.encode();
}

}  // namespace hv::report
