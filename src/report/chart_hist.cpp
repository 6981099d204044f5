/*
 * Draws a histogram with an optional shaded band and an optional dashed marker line. The values
 * are binned first, then bars, band and marker settle the x range. Legend and text heights are
 * measured before the axes exist, because the space they need below the plot decides where its
 * bottom edge lies. Drawing follows in layers: bars, band and marker under a clip, then the frame
 * line, ticks, labels and legend outside it.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "report/chart_canvas.hpp"
#include "report/charts.hpp"
#include "report/text.hpp"

namespace hv::report {

using namespace chart;

namespace {

constexpr int BINS = 28;
// How far beyond the data (as a share of its span) a marker may lie and still widen the axis.
constexpr double MARKER_REACH = 0.35;

// Serves both as the legend symbol and as the band in the plot; the low alpha keeps bars beneath
// it visible.
void band_handle(cairo_t* cr, double x, double y, double w, double h) {
    set_color(cr, GOLD, 0.28);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Dash settings persist in the context, so they are cleared at the end; otherwise strokes drawn
// later, such as the frame line, could come out dashed.
void dashed_line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    const double dashes[] = {Figure::pt(4), Figure::pt(2)};
    set_color(cr, RED);
    cairo_set_line_width(cr, Figure::pt(1.2));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

}  // namespace

std::string hist_chart(ChartFormat format, const std::vector<double>& values,
                       const std::string& title, double band_low, double band_high,
                       const std::string& xlabel, const std::optional<double>& marker,
                       const std::optional<std::string>& marker_label, ChartSize size) {
    Figure fig(size, format);
    cairo_t* cr = fig.cr();

    // Counts in equal bins over the finite values; the last bin includes the maximum.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : values)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    // Without a finite value lo stays at +infinity and hi at -infinity, so this is false and no
    // bars are drawn.
    const bool bars = lo <= hi;
    if (bars && !(hi > lo)) lo -= 0.5, hi += 0.5;  // one distinct value: a unit range around it
    std::vector<long long> counts(BINS, 0);
    long long peak = 0;
    if (bars) {
        const double width = hi - lo;
        for (double v : values) {
            if (!std::isfinite(v)) continue;
            // With lo = 0 and hi = 14, a value of 3 lands in bin 6, while 14 itself computes to 28
            // and is clamped into bin 27.
            int b = static_cast<int>((v - lo) / width * BINS);
            b = std::clamp(b, 0, BINS - 1);
            peak = std::max(peak, ++counts[static_cast<std::size_t>(b)]);
        }
    }

    const bool band = std::isfinite(band_low) && std::isfinite(band_high);
    const double b0 = std::min(band_low, band_high), b1 = std::max(band_low, band_high);
    const bool line = marker && std::isfinite(*marker);

    // The x range follows the bars and the band. A marker close to them widens it; one far
    // outside would squash the data into a sliver, so it is marked at the nearer edge instead.
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo;
    if (bars) xlo = lo, xhi = hi;
    if (band) xlo = std::min(xlo, b0), xhi = std::max(xhi, b1);
    bool marker_at_edge = false;
    if (line) {
        const bool data = xlo <= xhi;
        // For data from 0 to 100 the reach is 35: a marker at 130 stretches the range to 130, one
        // at 140 goes to the edge. The floor of 1e-9 covers a band of zero width without bars.
        // With neither bars nor band, the marker alone sets the range.
        const double reach = data ? MARKER_REACH * std::max(xhi - xlo, 1e-9) : 0.0;
        if (!data || (*marker >= xlo - reach && *marker <= xhi + reach))
            xlo = std::min(xlo, *marker), xhi = std::max(xhi, *marker);
        else
            marker_at_edge = true;
    }
    const Range xr = xlo <= xhi ? with_margins(xlo, xhi) : Range{0, 1};
    const Range yr = peak > 0 ? Range{0, 1.05 * static_cast<double>(peak)} : Range{0, 1};

    // The legend sits below the axis label, off the data and the marker: two columns when
    // they fit the figure's width, else one.
    std::vector<LegendEntry> entries;
    if (band) entries.push_back({band_handle, "Recommended profile IQR"});
    if (line && marker_label)
        entries.push_back({[](cairo_t* c, double x, double y, double w, double h) {
                               dashed_line(c, x, y + h / 2, x + w, y + h / 2);
                           },
                           *marker_label});
    LegendStyle legend{7, 2, 0.8, 1.5};
    if (legend_extent(cr, entries, legend).w > 0.96 * fig.width()) legend.columns = 1;
    // Measured again because falling back to one column changes the height.
    const double legend_h = legend_extent(cr, entries, legend).h;
    const TextStyle tick{"Disp", 7.5, INK_SOFT, HAlign::Center, VAlign::Top};
    const TextStyle label_style{"Disp", 8, INK, HAlign::Center, VAlign::Top};
    const LineBox tick_box = line_box(cr, "0123456789", tick);
    const LineBox label_box = line_box(cr, xlabel, label_style);
    // These gaps mirror the ones used for drawing further down, 3.5 pt above the tick labels and 4
    // pt above the axis label; change both together or the legend no longer fits the reserved
    // space.
    const double below = Figure::pt(3.5) + tick_box.ascent + tick_box.descent + Figure::pt(4) +
                         label_box.ascent + label_box.descent + legend_h + Figure::pt(3);
    const double above = Figure::pt(6 + 10 + 3);
    // The two limits keep the bottom at or below 0.6 and the top at or above 0.65, so the plot
    // never loses its height, however tall the text is.
    const Area area{0.04, 0.97, std::min(0.6, below / fig.height()),
                    std::max(0.65, 1.0 - above / fig.height())};
    const Axes ax = make_axes(fig, area, xr, yr);

    cairo_save(cr);
    cairo_rectangle(cr, ax.x0, ax.y0, ax.width(), ax.height());
    cairo_clip(cr);
    if (bars) {
        const double step = (hi - lo) / BINS;
        for (int b = 0; b < BINS; ++b) {
            const long long c = counts[static_cast<std::size_t>(b)];
            if (c == 0) continue;
            const double l = ax.px(lo + b * step), r = ax.px(lo + (b + 1) * step);
            const double t = ax.py(static_cast<double>(c)), bottom = ax.py(0);
            cairo_rectangle(cr, l, t, r - l, bottom - t);
            fill_with_edge(cr, BAR_TAN, CREAM_CARD, 0.4);
        }
    }
    // Painted after the bars so that it tints them, and before the marker so that the line stays
    // crisp.
    if (band) band_handle(cr, ax.px(b0), ax.y0, ax.px(b1) - ax.px(b0), ax.height());
    const bool marker_right = line && *marker > ax.xmax;
    double marker_x = line ? ax.px(*marker) : 0;
    // The inset is half the 1.2 pt line width, which keeps the whole stroke inside the clip.
    if (marker_at_edge) marker_x = marker_right ? ax.x1 - Figure::pt(0.6) : ax.x0 + Figure::pt(0.6);
    if (line) dashed_line(cr, marker_x, ax.y1, marker_x, ax.y0);
    cairo_restore(cr);
    if (marker_at_edge) {
        // The limit's value, pointing past the edge it lies beyond.
        const std::string text =
            marker_right ? _fmt(*marker) + " \xE2\x86\x92" : "\xE2\x86\x90 " + _fmt(*marker);
        draw_text(cr, text, marker_x + Figure::pt(marker_right ? -3 : 3), ax.y0 + Figure::pt(2),
                  {"Disp", 7, RED, marker_right ? HAlign::Right : HAlign::Left, VAlign::Top});
    }

    draw_spine(cr, ax, Side::Bottom, LINE);

    // Tick labels under the axis, as many as fit three label heights apart.
    const int budget = static_cast<int>(std::floor(ax.width() / Figure::pt(7.5 * 3)));
    const std::vector<double> ticks = nice_ticks(ax.xmin, ax.xmax, budget);
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1.0;
    const double tick_top = ax.y1 + Figure::pt(3.5);
    // Starting at the plot's bottom edge gives the axis label a valid position even when there are
    // no ticks.
    double tick_bottom = ax.y1;
    for (double t : ticks) {
        const std::string label = tick_label(t, step);
        draw_text(cr, label, ax.px(t), tick_top, tick);
        const LineBox box = line_box(cr, label, tick);
        tick_bottom = std::max(tick_bottom, tick_top + box.ascent + box.descent);
    }
    const double label_top = tick_bottom + Figure::pt(4);
    draw_text(cr, xlabel, (ax.x0 + ax.x1) / 2, label_top, label_style);
    draw_text(cr, title, (ax.x0 + ax.x1) / 2, ax.y0 - Figure::pt(6),
              {"Disp", 10, INK, HAlign::Center, VAlign::Baseline});
    // Takes the same entries and style that were measured above, so its height matches the
    // reserved space. It is centred on the figure, not on the plotting area, since its width was
    // checked against the figure.
    draw_legend(cr, entries, legend, LegendAnchor::UpperCenter, fig.width() / 2.0,
                label_top + label_box.ascent + label_box.descent);
    return fig.encode();
}

}  // namespace hv::report
