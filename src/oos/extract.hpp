// Reading the metrics of an out-of-sample run from its results file, whatever its shape: a
// full optimisation over the later period (the rows at the recommended inputs are used), a
// single-run table (the median over its rows), or a label-and-value report.
#pragma once

#include <optional>
#include <string_view>

#include "oos/values.hpp"

namespace hv::oos {

struct Extraction {
    std::optional<Metrics> metrics;  // absent when no metric was found
    long long n_rows = 0;            // rows the metrics were taken from (1 for a report)
    bool matched_point = false;      // the rows were narrowed to the recommended inputs
};

// Never throws for bad input: an unreadable file gives (absent, 0, false). `recommended` maps
// input names to values, in the order they are tried; null or an empty object matches nothing.
Extraction extract_oos_metrics(std::string_view bytes, std::string_view filename,
                               const Json& recommended = Json::object());

}  // namespace hv::oos
