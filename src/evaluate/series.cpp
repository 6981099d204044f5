/*
 * Picks profit factor and drawdown values out of the metric columns for the charts, leaving a
 * metric's fields absent when its column is not mapped.
 */
#include "evaluate/series.hpp"

#include "ml/stats.hpp"

namespace hv::evaluate {

namespace {

// Keeps the order and any repeats of `positions`; each one must be a valid row, as the access is
// unchecked.
std::vector<double> take(const std::vector<double>& column, const std::vector<std::size_t>& positions) {
    std::vector<double> out;
    out.reserve(positions.size());
    for (std::size_t p : positions) out.push_back(column[p]);
    return out;
}

// The interquartile pair of a series, absent when the series is empty.
std::optional<std::pair<double, double>> iqr(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    const double qs[] = {25.0, 75.0};
    const std::vector<double> p = ml::percentiles(values, qs);
    return std::pair{p[0], p[1]};
}

}  // namespace

// The series and its quartiles cover different passes: representatives for the one,
// winning_positions for the other.
ChartSeries chart_series(const Context& ctx) {
    ChartSeries out;
    if (ctx.metrics.has(Metric::profit_factor)) {
        const auto& pf = ctx.metrics.col(Metric::profit_factor);
        out.pf_series = take(pf, ctx.representatives);
        out.pf_iqr = iqr(take(pf, ctx.winning_positions));
    }
    if (ctx.metrics.has(Metric::drawdown)) {
        const auto& dd = ctx.metrics.col(Metric::drawdown);
        out.dd_series = take(dd, ctx.representatives);
        out.dd_iqr = iqr(take(dd, ctx.winning_positions));
    }
    return out;
}

}  // namespace hv::evaluate
