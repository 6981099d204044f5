// Reading the metrics of an out-of-sample run from its results file, whatever its shape: a
// table of passes (a full optimisation over the later period, whose rows at the recommended
// inputs are used, or a single-run table, whose rows give the median), a list of trades
// (summed as one run), or a label-and-value report.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "oos/values.hpp"

namespace hv::oos {

inline constexpr const char* SHAPE_TABLE = "table of passes";
inline constexpr const char* SHAPE_REPORT = "label/value report";
inline constexpr const char* SHAPE_TRADE_LIST = "trade list";

struct Extraction {
    std::optional<Metrics> metrics;  // absent when no metric was found
    long long n_rows = 0;            // rows (or trades) the metrics were taken from; 1 for a report
    bool matched_point = false;      // the rows were narrowed to the recommended inputs
    std::string shape;               // one of the SHAPE_ texts; empty when nothing was read
    std::map<std::string, std::string> sources;  // metric key -> the column or label it came from
    std::string failure;             // why no metric was read; empty when metrics were read
};

// Never throws for bad input: an unreadable file gives (absent, 0, false) with the reader's
// message as the failure. `recommended` maps input names to values, in the order they are
// tried; null or an empty object matches nothing.
Extraction extract_oos_metrics(std::string_view bytes, std::string_view filename,
                               const Json& recommended = Json::object());

// What the extraction read, for a person checking a file: {"ok", "shape", "n_rows", "counted"
// ("trades" for a trade list, else "rows"), "matched_point", "metrics" (key -> {"value",
// "source"}), "reason" (why nothing was read, or null)}.
Json inspection_dict(const Extraction& e);

}  // namespace hv::oos
