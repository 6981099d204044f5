// The MetaTrader 4 optimisation report, as HTML and as text: a title block (expert, Symbol,
// Period, Model, Initial deposit), then one row per pass with the tester's seven result
// columns, the pass's inputs written as "name=value; " pairs (in the Pass cell's title
// attribute in HTML, after the numbers in text).
#include <cstdio>
#include <ostream>

#include "gen/rows.hpp"

namespace hv::gen {

namespace {

constexpr double kDeposit = 10000.0;

// "2025.01.02" -> "2025.01.02 00:00".
std::string at_midnight(const std::string& date) { return date + " 00:00"; }

std::string inputs_text(const Truth& truth, const Pass& p) {
    std::string s;
    char buf[40];
    for (std::size_t i = 0; i < truth.inputs.size(); ++i) {
        s += truth.inputs[i].name;
        s += '=';
        s += number_text(p.inputs[i], buf);
        s += "; ";
    }
    return s;
}

// The seven result cells of a pass, as the tester writes them (money to two decimals).
struct Mt4Cells {
    char text[7][40];
};

Mt4Cells cells_of(const Pass& p) {
    Mt4Cells c;
    std::snprintf(c.text[0], 40, "%llu", static_cast<unsigned long long>(p.pass));
    std::snprintf(c.text[1], 40, "%.2f", p.profit);
    std::snprintf(c.text[2], 40, "%.0f", p.trades);
    std::snprintf(c.text[3], 40, "%.2f", p.profit_factor);
    std::snprintf(c.text[4], 40, "%.2f", p.expected_payoff);
    std::snprintf(c.text[5], 40, "%.2f", p.equity_dd * kDeposit / 100.0);
    std::snprintf(c.text[6], 40, "%.2f", p.equity_dd);
    return c;
}

constexpr const char* kHeader[7] = {"Pass",          "Profit",     "Total trades", "Profit factor",
                                    "Expected Payoff", "Drawdown $", "Drawdown %"};

}  // namespace

void write_mt4_html(const GenOptions& options, std::ostream& out) {
    PassGenerator gen(options);
    const Truth& truth = gen.truth();
    Sink sink(out);
    sink << "<html>\n<head>\n<title>Strategy Tester: " << xml_escape(options.strategy)
         << "</title>\n</head>\n<body>\n<div><b>Optimization Report</b></div>\n<div><b>"
         << xml_escape(options.strategy) << "</b></div><br>\n<table>\n"
         << "<tr><td colspan=2>Symbol</td><td colspan=4>" << xml_escape(options.symbol) << "</td></tr>\n"
         << "<tr><td colspan=2>Period</td><td colspan=4>(" << xml_escape(options.timeframe) << ")  "
         << at_midnight(options.start) << " - " << at_midnight(options.end) << "</td></tr>\n"
         << "<tr><td colspan=2>Model</td><td colspan=4>Every tick</td></tr>\n"
         << "<tr><td colspan=2>Initial deposit</td><td colspan=4>10000.00</td></tr>\n</table>\n"
         << "<table>\n<tr bgcolor=\"#C0C0C0\" align=right>";
    for (const char* name : kHeader) sink << "<td>" << name << "</td>";
    sink << "</tr>\n";
    Pass p;
    while (gen.next(p)) {
        const Mt4Cells c = cells_of(p);
        sink << "<tr align=right><td title=\"" << xml_escape(inputs_text(truth, p)) << "\">" << c.text[0]
             << "</td>";
        for (int k = 1; k < 7; ++k) sink << "<td>" << c.text[k] << "</td>";
        sink << "</tr>\n";
    }
    sink << "</table>\n</body></html>\n";
}

void write_mt4_text(const GenOptions& options, std::ostream& out) {
    PassGenerator gen(options);
    const Truth& truth = gen.truth();
    Sink sink(out);
    sink << "\n                     Optimization Report\n                     " << options.strategy
         << "\n\n    Symbol          " << options.symbol << "\n    Period          (" << options.timeframe
         << ") " << at_midnight(options.start) << " - " << at_midnight(options.end)
         << "\n    Model           Every tick\n    Initial deposit 10000.00\n";
    // Each name is right-aligned over its column, as the numbers below it are.
    constexpr int kWidth[7] = {8, 10, 13, 14, 16, 11, 11};
    char buf[64];
    for (int k = 0; k < 7; ++k) {
        std::snprintf(buf, sizeof buf, "%*s", kWidth[k], kHeader[k]);
        sink << buf;
    }
    sink << "\n";
    Pass p;
    while (gen.next(p)) {
        const Mt4Cells c = cells_of(p);
        for (int k = 0; k < 7; ++k) {
            std::snprintf(buf, sizeof buf, "%*s", kWidth[k], c.text[k]);
            sink << buf;
        }
        sink << " " << inputs_text(truth, p) << "\n";
    }
}

}  // namespace hv::gen
