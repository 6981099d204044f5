// The charts of one result, with the arguments the report's pages draw them with, so the
// PDF and the result page show the same figures.
#pragma once

#include <string>

#include "core/records.hpp"
#include "report/charts.hpp"

namespace hv::report {

// The reliability gauge of the quality score, with the five score-class colours.
std::string result_gauge(const core::EvalResult& r, ChartFormat format);

// The overfitting-risk bar.
std::string result_risk_bar(const core::EvalResult& r, ChartFormat format);

// The sub-score bars in result order.
std::string result_subscores(const core::EvalResult& r, ChartFormat format);

// The 2-D landscape of the distinct results with the chosen profile, the highest-scoring
// profile when it differs and the recommended pass.
std::string result_landscape(const core::EvalResult& r, ChartFormat format);

// The impact bars of the twelve inputs with the largest impact; empty without inputs. Without
// a size, the one their rows need.
std::string result_impact(const core::EvalResult& r, ChartFormat format);
std::string result_impact(const core::EvalResult& r, ChartFormat format, ChartSize size);

}  // namespace hv::report
