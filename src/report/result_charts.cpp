/*
 * Binds the fields of one evaluation result to the generic chart functions, so every caller draws
 * a given figure from the same data and colours. Each function passes the requested format through
 * and returns the chart function's string.
 */
#include "report/result_charts.hpp"

#include <vector>

namespace hv::report {

std::string result_gauge(const core::EvalResult& r, ChartFormat format) {
    return gauge_chart(format, r.quality_score,
                       {"#B4513E", "#C0703C", "#C99A3B", "#8FA24E", "#4E8D6E"});
}

std::string result_risk_bar(const core::EvalResult& r, ChartFormat format) {
    return risk_bar_chart(format, r.overfit_score);
}

std::string result_subscores(const core::EvalResult& r, ChartFormat format) {
    return subscores_chart(format, r.subscores);
}

std::string result_landscape(const core::EvalResult& r, ChartFormat format) {
    // An absent projection or label list is passed on as an empty vector.
    return landscape_chart(format, r._pca.value_or(std::vector<core::Point2>{}),
                           r._labels.value_or(std::vector<int>{}), r.winning_cluster, r._rec_xy,
                           r._alt_label);
}

std::string result_impact(const core::EvalResult& r, ChartFormat format, ChartSize size) {
    // Without inputs no chart is drawn and the caller gets an empty string, which it has to tell
    // apart from image data.
    if (r.params.empty()) return {};
    return impact_chart(format, r.params, 12, size);
}

std::string result_impact(const core::EvalResult& r, ChartFormat format) {
    if (r.params.empty()) return {};
    return impact_chart(format, r.params, 12);
}

}  // namespace hv::report
