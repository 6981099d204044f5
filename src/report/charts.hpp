// The report's charts. Each draws one figure off-screen at CHART_DPI dots per inch
// (pixels = inches x CHART_DPI) and returns it encoded in memory, as PNG bytes or SVG text.
// Nothing touches the disk and no chart keeps state between calls, so charts may be drawn from
// several threads at once.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <cairo.h>

#include "core/records.hpp"
#include "report/palette.hpp"

namespace hv::report {

inline constexpr double CHART_DPI = 200.0;

// A chart's size in points. Each chart is drawn at the size of the box it fills on its page, so
// it keeps that box's aspect and its text prints at its stated size (never below
// MIN_CHART_TEXT points).
struct ChartSize {
    double w = 0, h = 0;
};
inline constexpr double MIN_CHART_TEXT = 6.5;
inline constexpr ChartSize GAUGE_SIZE{250, 150};
inline constexpr ChartSize RISK_BAR_SIZE{250, 54};
inline constexpr ChartSize SUBSCORES_SIZE{300, 168};
inline constexpr ChartSize LANDSCAPE_SIZE{CW - 300 + 6, 168};
inline constexpr ChartSize HIST_SIZE{300, 140};          // the profit-factor histogram
inline constexpr ChartSize HIST_NARROW_SIZE{CW - 300 + 6, 140};  // the drawdown histogram
// The impact bars of `rows` inputs (at most 12 shown): 318 wide, 18 per row of at least four,
// plus 34.
ChartSize impact_size(int rows);

// Every chart is drawn once, by one function, onto a figure of the requested format: a PNG
// for the PDF, or SVG text for the result page. Both show the same drawing; in the SVG, text is
// drawn as glyph outlines, and every id is prefixed uniquely, so several charts can be inlined
// into one page.
enum class ChartFormat { png, svg };

// Reliability gauge: a half ring of equal sectors, one per band colour (lowest
// band first, at the left end), a needle at the score clamped to 0-100, and the score itself
// printed unclamped with 0 decimals.
std::string gauge_chart(ChartFormat format, double score,
                        const std::vector<std::string>& band_colors, ChartSize size = GAUGE_SIZE);

// Overfitting-risk bar: LOW / MED / HIGH segments with a marker at the score
// clamped to 1-99.
std::string risk_bar_chart(ChartFormat format, double score, ChartSize size = RISK_BAR_SIZE);

// Sub-score bars: one row per record, the first record on the top row.
std::string subscores_chart(ChartFormat format, const std::vector<core::SubScore>& subscores,
                            ChartSize size = SUBSCORES_SIZE);

// Landscape scatter: one dot per distinct result at `xy`, grouped by `labels`
// (one profile label per distinct result) into the chosen profile, the highest-scoring
// profile (`alt_label`, when given) and the rest; a star at the recommended pass (`rec_xy`).
std::string landscape_chart(ChartFormat format, const std::vector<core::Point2>& xy,
                            const std::vector<int>& labels, int chosen_label,
                            const std::optional<core::Point2>& rec_xy = std::nullopt,
                            const std::optional<int>& alt_label = std::nullopt,
                            ChartSize size = LANDSCAPE_SIZE);

// Histogram: 28 bins over the finite values, a band from `band_low` to `band_high`, and an
// optional dashed marker at `marker` whose legend entry is `marker_label`, with the legend
// below the plot. The axis follows the bars and the band; a marker far outside them is drawn
// at the axis's edge with its value instead of widening the axis.
std::string hist_chart(ChartFormat format, const std::vector<double>& values,
                       const std::string& title, double band_low, double band_high,
                       const std::string& xlabel,
                       const std::optional<double>& marker = std::nullopt,
                       const std::optional<std::string>& marker_label = std::nullopt,
                       ChartSize size = HIST_SIZE);

// Impact bars: the `top` inputs with the largest impact, largest on the top row, coloured by
// impact label, each named as on every page (`shown_name`). The size defaults to
// impact_size of the rows shown.
std::string impact_chart(ChartFormat format, const std::vector<core::ParamRec>& params,
                         int top = 12, std::optional<ChartSize> size = std::nullopt);

// Rank scatter of a walk-forward measurement: one dot per pass at its (in-sample,
// out-of-sample) percentile rank in (0, 1], 1 the best, drawn
// as percentages, the in-sample top tenth in gold, the line where
// both ranks agree, and a star at the recommended pass (`rec`).
inline constexpr ChartSize RANK_SCATTER_SIZE{220, 214};
std::string rank_scatter_chart(ChartFormat format, const std::vector<std::array<double, 2>>& points,
                               const std::optional<std::array<double, 2>>& rec = std::nullopt,
                               ChartSize size = RANK_SCATTER_SIZE);

// The PNG forms the report places on its pages.
inline std::string gauge_png(double score, const std::vector<std::string>& band_colors) {
    return gauge_chart(ChartFormat::png, score, band_colors);
}
inline std::string risk_bar_png(double score) {
    return risk_bar_chart(ChartFormat::png, score);
}
inline std::string subscores_png(const std::vector<core::SubScore>& subscores) {
    return subscores_chart(ChartFormat::png, subscores);
}
inline std::string landscape_png(const std::vector<core::Point2>& xy,
                                 const std::vector<int>& labels, int chosen_label,
                                 const std::optional<core::Point2>& rec_xy = std::nullopt,
                                 const std::optional<int>& alt_label = std::nullopt) {
    return landscape_chart(ChartFormat::png, xy, labels, chosen_label, rec_xy, alt_label);
}
inline std::string hist_png(const std::vector<double>& values, const std::string& title,
                            double band_low, double band_high, const std::string& xlabel,
                            const std::optional<double>& marker = std::nullopt,
                            const std::optional<std::string>& marker_label = std::nullopt,
                            ChartSize size = HIST_SIZE) {
    return hist_chart(ChartFormat::png, values, title, band_low, band_high, xlabel, marker,
                      marker_label, size);
}
inline std::string impact_png(const std::vector<core::ParamRec>& params, int top = 12,
                              std::optional<ChartSize> size = std::nullopt) {
    return impact_chart(ChartFormat::png, params, top, size);
}

// Draws a PNG (as returned above) scaled to fill the box whose top-left corner is (x, y) in
// cairo user space, w x h; the aspect ratio is not kept. Throws std::runtime_error when the
// bytes are not a PNG.
void place_png(cairo_t* cr, const std::string& png, double x, double y, double w, double h);

}  // namespace hv::report
