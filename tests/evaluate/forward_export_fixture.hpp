// Exports for the walk-forward tests: a small forward-tested optimisation in the MT5
// SpreadsheetML shape (Pass, Forward Result, Back Result, the forward period's metrics and two
// inputs), and CSV runs of one grid.
#pragma once

#include <string>
#include <utility>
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

// A CSV run of the grid Period x Factor whose profit factor, Sharpe and drawdown follow `score`.
inline std::string grid_csv(const std::vector<std::pair<int, double>>& grid,
                            const std::vector<double>& score) {
    std::string csv = "Period,Factor,Profit Factor,Sharpe Ratio,Drawdown %,Trades,Net Profit\n";
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double s = score[i];
        csv += std::to_string(grid[i].first) + "," + core::shortest(grid[i].second) + "," +
               core::shortest(1.0 + s / 10) + "," + core::shortest(s / 5) + "," +
               core::shortest(20 - s) + "," + std::to_string(50 + i % 13) + "," +
               core::shortest(100 * s) + "\n";
    }
    return csv;
}

}  // namespace hv::evaluate::testing
