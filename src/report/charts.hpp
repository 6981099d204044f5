// The report's six charts. Each draws one figure off-screen at CHART_DPI dots per inch
// (pixels = inches x CHART_DPI) and returns it encoded in memory, as PNG bytes or SVG text.
// Nothing touches the disk and no chart keeps state between calls, so charts may be drawn from
// several threads at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <cairo.h>

#include "core/records.hpp"

namespace hv::report {

inline constexpr double CHART_DPI = 200.0;

// Every chart is drawn once, by one function, onto a figure of the requested format: a PNG
// for the PDF, or SVG text for the result page. Both show the same drawing; in the SVG, text is
// drawn as glyph outlines, and every id is prefixed uniquely, so several charts can be inlined
// into one page.
enum class ChartFormat { png, svg };

// Reliability gauge, 4.4 x 2.6 in: a half ring of equal sectors, one per band colour (lowest
// band first, at the left end), a needle at the score clamped to 0-100, and the score itself
// printed unclamped with 0 decimals.
std::string gauge_chart(ChartFormat format, double score,
                        const std::vector<std::string>& band_colors);

// Overfitting-risk bar, 4.4 x 0.95 in: LOW / MED / HIGH segments with a marker at the score
// clamped to 1-99.
std::string risk_bar_chart(ChartFormat format, double score);

// Sub-score bars, 5.2 x 2.9 in: one row per record, the first record on the top row.
std::string subscores_chart(ChartFormat format, const std::vector<core::SubScore>& subscores);

// Landscape scatter, 4.3 x 3.2 in: one dot per distinct result at `xy`, grouped by `labels`
// (one profile label per distinct result) into the chosen profile, the highest-scoring
// profile (`alt_label`, when given) and the rest; a star at the recommended pass (`rec_xy`).
std::string landscape_chart(ChartFormat format, const std::vector<core::Point2>& xy,
                            const std::vector<int>& labels, int chosen_label,
                            const std::optional<core::Point2>& rec_xy = std::nullopt,
                            const std::optional<int>& alt_label = std::nullopt);

// Histogram, 4.3 x 2.15 in: 28 bins over the finite values, a band from `band_low` to
// `band_high`, and an optional dashed marker at `marker` whose legend entry is `marker_label`.
std::string hist_chart(ChartFormat format, const std::vector<double>& values,
                       const std::string& title, double band_low, double band_high,
                       const std::string& xlabel,
                       const std::optional<double>& marker = std::nullopt,
                       const std::optional<std::string>& marker_label = std::nullopt);

// Impact bars, 5.4 x (0.28 x max(rows, 4) + 0.5) in: the `top` inputs with the largest impact,
// largest on the top row, coloured by impact label.
std::string impact_chart(ChartFormat format, const std::vector<core::ParamRec>& params,
                         int top = 12);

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
                            const std::optional<std::string>& marker_label = std::nullopt) {
    return hist_chart(ChartFormat::png, values, title, band_low, band_high, xlabel, marker,
                      marker_label);
}
inline std::string impact_png(const std::vector<core::ParamRec>& params, int top = 12) {
    return impact_chart(ChartFormat::png, params, top);
}

// Draws a PNG (as returned above) scaled to fill the box whose top-left corner is (x, y) in
// cairo user space, w x h; the aspect ratio is not kept. Throws std::runtime_error when the
// bytes are not a PNG.
void place_png(cairo_t* cr, const std::string& png, double x, double y, double w, double h);

}  // namespace hv::report
