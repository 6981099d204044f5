// Single-test reports read by label: a label cell ("Total Net Profit:", "Чистая прибыль") with
// its values in the cells to its right, wherever it sits in a grid of several label/value
// pairs per row, on any sheet or table of the document.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ingest/readers.hpp"
#include "oos/values.hpp"

namespace hv::oos {

struct LabelReport {
    Metrics metrics;                             // compared metrics, and win_rate
    std::map<std::string, std::string> sources;  // metric key -> label (and sheet, column)
};

// The values of the metric labels of the grids, searched in order row by row (a grid's column
// names too with `search_names`: a document's first row is a row of its report). A label's values are the cells right of it up to the next cell
// that holds no value; a value such as "67.73 (12.12%)" holds an amount and a percentage, and
// a number under a column whose name marks a percentage is one. The drawdown is the
// percentage (an amount alone counts only where the label does not mark money); the net
// profit is the amount. Of several labels of one metric the preferred label wins, then the
// first in the document.
LabelReport read_label_report(const std::vector<ingest::NamedTable>& grids, bool search_names);

}  // namespace hv::oos
