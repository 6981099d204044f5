// The data series behind the report's distribution and landscape charts.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "evaluate/context.hpp"

namespace hv::evaluate {

struct ChartSeries {
    std::optional<std::vector<double>> pf_series;  // per distinct result; absent when unmapped
    std::optional<std::vector<double>> dd_series;
    std::optional<std::pair<double, double>> pf_iqr;  // 25th/75th percentile over the chosen
    std::optional<std::pair<double, double>> dd_iqr;  // profile's passes; absent when unmapped
};

ChartSeries chart_series(const Context& ctx);

}  // namespace hv::evaluate
