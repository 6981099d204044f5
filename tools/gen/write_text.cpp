// CSV, TSV, SpreadsheetML and HTML writers, one pass at a time.
#include <cmath>
#include <ostream>

#include "gen/rows.hpp"

namespace hv::gen {

namespace {

// Turns generated passes into delimited text, SpreadsheetML or HTML, holding one pass at a time.
// Each writer builds a PassGenerator, gives its Truth to a RowLayout, prints the header from
// truth.columns, then refills a single Pass until next() returns false. RowLayout resolves column
// names to integer ids once, and value() switches on those ids for each cell. Ids 0 to 10 are
// these enumerators and ids from 100 up are inputs.
enum Field {
    f_pass,
    f_result,
    f_profit,
    f_payoff,
    f_pf,
    f_rf,
    f_sharpe,
    f_custom,
    f_dd,
    f_trades,
    f_win
};

// A name's position here is its Field id, so both lists must keep the same order: "Win Rate" sits
// at index 10, which is f_win. The constructor's loop bound of 11 has to follow any change in
// length.
constexpr std::string_view kMetricColumns[] = {
    "Pass",         "Result", "Profit",      "Expected Payoff", "Profit Factor", "Recovery Factor",
    "Sharpe Ratio", "Custom", "Equity DD %", "Trades",          "Win Rate"};

}  // namespace

RowLayout::RowLayout(const GenOptions& options, const Truth& truth)
    : fraction_(options.win_rate_fraction) {
    for (const auto& name : truth.columns) {
        int id = -1;
        for (int k = 0; k < 11; ++k)
            if (name == kMetricColumns[k]) id = k;
        // Inputs are searched only while no metric has matched, so a metric wins over an input of
        // the same name, and the first of two equal input names is taken. Input 3 gets id 103,
        // clear of the metric ids.
        for (std::size_t i = 0; id < 0 && i < truth.inputs.size(); ++i)
            if (truth.inputs[i].name == name) id = 100 + static_cast<int>(i);
        // Taken before the push, the size is the index this column is about to occupy.
        if (id == f_custom) custom_ = fields_.size();
        fields_.push_back(id);
    }
}

double RowLayout::value(const Pass& p, std::size_t col) const {
    switch (int id = fields_[col]) {
        case f_pass:
            return static_cast<double>(p.pass);
        case f_result:
            return p.result;
        case f_profit:
            return p.profit;
        case f_payoff:
            return p.expected_payoff;
        case f_pf:
            return p.profit_factor;
        case f_rf:
            return p.recovery_factor;
        case f_sharpe:
            return p.sharpe;
        case f_custom:
            return p.custom;
        case f_dd:
            return p.equity_dd;
        case f_trades:
            return p.trades;
        case f_win:
            // Rounds the percentage to two decimals before scaling, so the fraction has at most
            // four: 56.789 becomes 5678.9, then 5679, then 0.5679.
            return fraction_ ? std::nearbyint(p.win_rate * 100.0) / 10000.0 : p.win_rate;
        default:
            // Undoes the offset added by the constructor: id 103 reads inputs[3].
            return p.inputs[static_cast<std::size_t>(id - 100)];
    }
}

// Escapes in one pass over the source, so the ampersands it adds are not escaped again: a<b&c
// gives a&lt;b&amp;c. Apostrophes stay as they are, so an attribute holding the result must use
// double quotes. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string xml_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void write_delimited(const GenOptions& options, char separator, std::ostream& out) {
    PassGenerator gen(options);
    RowLayout layout(options, gen.truth());
    Sink sink(out);
    const char sep[2] = {separator, 0};
    for (std::size_t c = 0; c < gen.truth().columns.size(); ++c) {
        const std::string& name = gen.truth().columns[c];
        if (c) sink << sep;
        // Whether a name needs quotes depends on the separator in use: one containing a comma is
        // quoted in CSV but not in TSV.
        bool quote = name.find_first_of(std::string("\"\n\r") + separator) != std::string::npos;
        if (!quote) {
            sink << name;
        } else {
            std::string q = "\"";
            // An embedded quote is doubled, so a"b is written as "a""b".
            for (char ch : name) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            sink << q << "\"";
        }
    }
    sink << "\n";
    Pass p;
    char buf[40];
    while (gen.next(p)) {
        for (std::size_t c = 0; c < layout.width(); ++c) {
            if (c) sink << sep;
            sink << number_text(layout.value(p, c), buf);
        }
        sink << "\n";
    }
}

void write_spreadsheetml(const GenOptions& options, std::ostream& out) {
    PassGenerator gen(options);
    const Truth& truth = gen.truth();
    RowLayout layout(options, truth);
    Sink sink(out);
    sink << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<?mso-application progid=\"Excel.Sheet\"?>\n"
            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
            "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
            "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
            "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
            "xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n"
            "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\n";
    if (options.title) sink << "<Title>" << xml_escape(truth.title) << "</Title>\n";
    sink << "<Author>Halvenor test generator</Author>\n"
            "<Deposit>10000 USD</Deposit>\n"
            "<Leverage>100</Leverage>\n"
            "</DocumentProperties>\n"
            "<Styles>\n<Style ss:ID=\"ce2\"><NumberFormat ss:Format=\"0.00\"/></Style>\n</Styles>\n"
            "<Worksheet ss:Name=\"Tester Optimizator Results\">\n<Table>\n<Row>\n";
    for (const auto& name : truth.columns)
        sink << "<Cell><Data ss:Type=\"String\">" << xml_escape(name) << "</Data></Cell>\n";
    sink << "</Row>\n";
    Pass p;
    char buf[40], index[24];
    while (gen.next(p)) {
        sink << "<Row>\n";
        bool skipped = false;
        for (std::size_t c = 0; c < layout.width(); ++c) {
            double v = layout.value(p, c);
            // With ss_index set, a zero Custom value is left out of the row altogether, and the
            // next cell must then state its own position.
            if (options.ss_index && c == layout.custom_column() && v == 0) {
                skipped = true;
                continue;
            }
            if (skipped) {
                // SpreadsheetML columns count from 1. If column 7 was left out, column 8 is
                // written with ss:Index="9"; without it the reader would place the value one
                // column too far left.
                auto res = std::to_chars(index, index + sizeof index, c + 1);
                sink << "<Cell ss:Index=\""
                     << std::string_view(index, static_cast<std::size_t>(res.ptr - index)) << "\">";
                // Only the first cell after the gap needs an index, since later ones follow on
                // from it.
                skipped = false;
            } else {
                sink << "<Cell>";
            }
            sink << "<Data ss:Type=\"Number\">" << number_text(v, buf) << "</Data></Cell>\n";
        }
        sink << "</Row>\n";
    }
    sink << "</Table>\n</Worksheet>\n</Workbook>\n";
}

void write_html(const GenOptions& options, std::ostream& out) {
    PassGenerator gen(options);
    const Truth& truth = gen.truth();
    RowLayout layout(options, truth);
    Sink sink(out);
    sink << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
    if (options.title) sink << "<title>" << xml_escape(truth.title) << "</title>\n";
    sink << "</head>\n<body>\n<table border=\"1\">\n<thead>\n<tr>";
    for (const auto& name : truth.columns) sink << "<th>" << xml_escape(name) << "</th>";
    sink << "</tr>\n</thead>\n<tbody>\n";
    Pass p;
    char buf[40];
    while (gen.next(p)) {
        sink << "<tr>";
        // Cells follow the layout, which was built from truth.columns in order, so they line up
        // with the headings above.
        for (std::size_t c = 0; c < layout.width(); ++c)
            sink << "<td>" << number_text(layout.value(p, c), buf) << "</td>";
        sink << "</tr>\n";
    }
    sink << "</tbody>\n</table>\n</body>\n</html>\n";
}

}  // namespace hv::gen
