// A small forward-tested optimisation export for the tests: the MT5 SpreadsheetML shape with
// Pass, Forward Result, Back Result, the forward period's metrics and two inputs.
#pragma once

#include <string>
#include <vector>

#include "core/format.hpp"
#include "ml/rng.hpp"

namespace hv::evaluate::testing {

inline std::string data_cell(double v) {
    return "<Cell><Data ss:Type=\"Number\">" + core::shortest(v) + "</Data></Cell>";
}

// An MT5 forward-optimisation export: Pass, Forward Result, Back Result, the metrics of the
// forward period and two inputs. The forward result falls as the back result rises.
inline std::string forward_export(int passes) {
    const std::vector<std::string> header = {"Pass", "Forward Result", "Back Result", "Profit",
                                             "Total trades", "Profit Factor", "Recovery Factor",
                                             "Sharpe Ratio", "Equity DD %", "FastMA", "SlowMA"};
    std::string xml =
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"Tester\">"
        "<Table><Row>";
    for (const auto& h : header) xml += "<Cell><Data ss:Type=\"String\">" + h + "</Data></Cell>";
    xml += "</Row>";
    ml::Rng rng(3);
    for (int p = 0; p < passes; ++p) {
        const double fast = 5 + p % 10, slow = 20 + p / 10 * 5;
        const double back = 1000 + 40 * fast + 7 * slow + 30 * rng.normal();
        const double forward = 3000 - back + 25 * rng.normal();
        xml += "<Row>" + data_cell(p) + data_cell(forward) + data_cell(back) + data_cell(forward) +
               data_cell(40 + p % 7) + data_cell(1.0 + forward / 4000) +
               data_cell(0.5 + forward / 3000) + data_cell(0.2 + forward / 5000) +
               data_cell(5 + (p * 7) % 11) + data_cell(fast) + data_cell(slow) + "</Row>";
    }
    return xml + "</Table></Worksheet></Workbook>\n";
}

}  // namespace hv::evaluate::testing
