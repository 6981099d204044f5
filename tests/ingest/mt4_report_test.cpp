// The MetaTrader 4 optimisation report in its two forms, HTML and text, on small hand-made
// reports of the tester's own layout.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/detect_metadata.hpp"
#include "ingest/inspect_columns.hpp"
#include "ingest/readers.hpp"
#include "reader_fixtures.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;
using testing::rows_of;
using Names = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// One pass: its results and the inputs as the tester writes them.
struct Pass {
    // All values stay text, so both report builders print them digit for digit: "0.40" and "29.00"
    // reach the reader with their trailing zeros.
    const char* pass;
    const char* profit;
    const char* trades;
    const char* pf;
    const char* payoff;
    const char* dd_money;
    const char* dd_pct;
    // Pairs of the form "name=value; " in one string. The HTML form carries it in the title
    // attribute of the pass cell, the text form after the last number of the line.
    const char* inputs;
};

// The pass numbers are deliberately out of order here: kCells lists the rows in this same order,
// so a reader that sorted them would fail.
const std::vector<Pass> kPasses = {
    {"7", "1232.38", "8", "9.66", "154.05", "206.76", "10.39", "Fast=37; Slow=30; Lots=0.1; "},
    {"36", "999.28", "10", "5.23", "99.93", "242.14", "16.39", "Fast=35; Slow=30; Lots=0.2; "},
    {"18", "-967.31", "8", "0.40", "-120.91", "358.20", "17.13", "Fast=41; Lots=0.15; "},  // no Slow
    {"51", "887.27", "4", "7.22", "221.82", "316.35", "29.00", "Fast=47; Slow=90; Lots=0.1; "},
};

// Builds two tables, the run's settings first and the results second, so the reader has to pick
// the right one. The results header has seven cells and none for the inputs; their names and
// values appear only in the title attributes.
std::string html_report(const std::vector<Pass>& passes) {
    std::string s =
        "<html><head><title>Strategy Tester: Simple</title></head><body>"
        "<div><b>Optimization Report</b></div><div><b>Simple</b></div>"
        "<table><tr><td colspan=2>Symbol</td><td colspan=4>HK50 (Hang Seng 50)</td></tr>"
        "<tr><td colspan=2>Period</td><td colspan=4>Daily (D1)  2014.09.01 00:00 - 2015.08.28 00:00"
        "    (2014.08.31 - 2015.08.31)</td></tr>"
        "<tr><td colspan=2>Model</td><td colspan=4>Every tick</td></tr>"
        "<tr><td colspan=2>Initial deposit</td><td colspan=4>1000.00</td></tr></table>"
        "<table><tr bgcolor=\"#C0C0C0\"><td>Pass</td><td>Profit</td><td>Total trades</td>"
        "<td>Profit factor</td><td>Expected Payoff</td><td>Drawdown $</td><td>Drawdown %</td></tr>\n";
    for (const Pass& p : passes)
        s += std::string("<tr><td title=\"") + p.inputs + "\">" + p.pass + "</td><td>" + p.profit +
             "</td><td>" + p.trades + "</td><td>" + p.pf + "</td><td>" + p.payoff + "</td><td>" +
             p.dd_money + "</td><td>" + p.dd_pct + "</td></tr>\n";
    return s + "</table></body></html>";
}

// Pads `v` on the left to `width` characters. A value that fills or exceeds the width still gets
// one space, so it cannot run into its neighbour: "7" at width 8 gets seven spaces, "1232.38" gets
// one, and an eight-character value would also get one and push the rest of the line right.
std::string right(const char* v, std::size_t width) {
    std::string s(v);
    return std::string(width > s.size() ? width - s.size() : 1, ' ') + s;
}

// The header names are parted by single spaces and also contain single spaces, so spaces alone
// cannot tell "Total trades" from two columns. What the text offers instead is alignment: each
// value ends under the last character of its name.
std::string text_report(const std::vector<Pass>& passes) {
    std::string s =
        "\n                           Optimization Report\n"
        "                                  Simple\n\n"
        "      Symbol          HK50 (Hang Seng 50)\n"
        "      Period          Daily (D1) 2014.09.01 00:00 - 2015.08.28 00:00 (2014.08.31 - 2015.08.31)\n"
        "      Model           Every tick\n"
        "      Initial deposit 1000.00\n"
        "                           [Optimization Graph]\n"
        "    Pass  Profit Total trades Profit factor Expected Payoff Drawdown $ Drawdown %\n";
    // The widths are the lengths of the header names with the spaces before them: "    Pass" is 8,
    // " Total trades" 13, " Expected Payoff" 16. Changing a name in the header means changing its
    // width here, or the columns no longer line up.
    for (const Pass& p : passes)
        s += right(p.pass, 8) + right(p.profit, 8) + right(p.trades, 13) + right(p.pf, 14) +
             right(p.payoff, 16) + right(p.dd_money, 11) + right(p.dd_pct, 11) + " " + p.inputs + "\r\n";
    // The closing blank line does not end the table. Tests append more lines after it and expect
    // the reader to go on and judge them.
    return s + "\n";
}

// The seven header names come first, then one column per input in the order in which the first
// pass lists them.
const Names kNames = {"Pass",          "Profit",     "Total trades", "Profit factor", "Expected Payoff",
                      "Drawdown $",    "Drawdown %", "Fast",         "Slow",          "Lots"};
// In the expected cells "n:" marks a number, "t:" a text and "-" a missing value. Numbers are
// compared as parsed, so "0.40" becomes 0.4, and the pass without Slow has "-" in that column
// while its Lots value stays under Lots.
const Rows kCells = {
    {"n:7.0", "n:1232.38", "n:8.0", "n:9.66", "n:154.05", "n:206.76", "n:10.39", "n:37.0", "n:30.0", "n:0.1"},
    {"n:36.0", "n:999.28", "n:10.0", "n:5.23", "n:99.93", "n:242.14", "n:16.39", "n:35.0", "n:30.0", "n:0.2"},
    {"n:18.0", "n:-967.31", "n:8.0", "n:0.4", "n:-120.91", "n:358.2", "n:17.13", "n:41.0", "-", "n:0.15"},
    {"n:51.0", "n:887.27", "n:4.0", "n:7.22", "n:221.82", "n:316.35", "n:29.0", "n:47.0", "n:90.0", "n:0.1"},
};

TEST(Mt4Report, HtmlFormReadsHeaderAndInputs) {
    ExportTable t = _read_any(html_report(kPasses), "OptimizationReport.htm");
    EXPECT_EQ(t.names, kNames);
    EXPECT_EQ(rows_of(t), kCells);
}

// Compares with the same constants as the HTML test, so the two forms must agree on names, column
// order, number parsing and the missing Slow cell.
TEST(Mt4Report, TextFormReadsAsTheSameTable) {
    ExportTable t = _read_any(text_report(kPasses), "OptimizationReport.txt");
    EXPECT_EQ(t.names, kNames);
    EXPECT_EQ(rows_of(t), kCells);
}

TEST(Mt4Report, TextHeaderSeparatedByWideGapsIsSplitThere) {
    // Names in columns narrower than the names: the runs of spaces separate them.
    std::string text =
        "Pass  Net profit  Total trades\n"
        "1 10.5 3 a=1;\n"
        "2 -4 5 a=2;\n";
    // The single space inside "Net profit" stays part of the name, which leaves three names for
    // the three numbers that stand before the pair on each line.
    ExportTable t = _read_any(text, "r.txt");
    EXPECT_EQ(t.names, (Names{"Pass", "Net profit", "Total trades", "a"}));
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:10.5", "n:3.0", "n:1.0"}, {"n:2.0", "n:-4.0", "n:5.0", "n:2.0"}}));
}

TEST(Mt4Report, TextEndsAtTheFirstLineThatIsNotAPass) {
    // The line after "Total 4 passes" holds seven numbers, just as the header has seven names. A
    // reader that skipped the total line instead of stopping there would return five rows.
    std::string text = text_report(kPasses) + "Total 4 passes\n    99    1.00  1  1  1  1  1\n";
    ExportTable t = _read_any(text, "r.txt");
    EXPECT_EQ(t.rows(), kPasses.size());
}

TEST(Mt4Report, TextPassWithAMissingValueIsAReadFailure) {
    // Three numbers followed by a pair: the pair marks this as a pass line, so the short count
    // must be reported and not taken for the end of the table.
    std::string text = text_report(kPasses) + "      99    1.00   5 x=1;\n";
    try {
        _read_any(text, "r.txt");
        FAIL() << "read";
    } catch (const ReadFailure& e) {
        EXPECT_NE(std::string(e.what()).find("holds 3 values where the header names 7"), std::string::npos)
            << e.what();
    }
}

// Pass lines as the report's reader splits them: white space of every kind between words,
// blank lines skipped, "nan" a missing cell, inputs in another order or absent, the last line
// without its line feed; the table ends at the first line that is not a pass (a count of
// numbers other than the header's is a failure only on a pass line, one whose words after the
// numbers are pairs).
TEST(Mt4Report, TextPassLinesOfEveryShape) {
    const std::string head =
        "Pass  Profit  Trades\n"
        "1 10.5 3 a=1; b=x;\n"
        "\n"
        "   \t \r\n"
        "2\t-4\t5\fa=2; b=y;\r"
        "3  nan  7   b=z; a=3;\n"
        "4 -0.25 8\n"
        "5 1e3 9 a=5 ; b = w ;";
    const Names names = {"Pass", "Profit", "Trades", "a", "b"};
    // Cells follow the input's name, not its position: the third pass writes b before a and still
    // fills a with 3 and b with z. "1e3" reads as 1000, and spaces around "=" and ";" are dropped.
    const Rows rows = {{"n:1.0", "n:10.5", "n:3.0", "n:1.0", "t:x"},   {"n:2.0", "n:-4.0", "n:5.0", "n:2.0", "t:y"},
                       {"n:3.0", "-", "n:7.0", "n:3.0", "t:z"},        {"n:4.0", "n:-0.25", "n:8.0", "-", "-"},
                       {"n:5.0", "n:1000.0", "n:9.0", "n:5.0", "t:w"}};
    struct Case {
        std::string tail;
        std::string failure;  // empty: the five rows read
    };
    // The tails mark the border between an end and a failure. A word that is not a pair ends the
    // table, even after the right count of numbers, and so does a lone "1". Four numbers with a
    // pair after them, or the two numbers "6 1" with nothing after them, count as a pass line of
    // the wrong length.
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"\n6 1 2 hello\n7 1 2 a=1;\n", ""},
                                           {"\n6 1 2 3 hello\n", ""},
                                           {"\n1\n", ""},
                                           {"\n6 1 2 3 x=1;\n", "Line 9 of the report holds 4 values where the header names 3"},
                                           {"\n6 1\n", "Line 9 of the report holds 2 values where the header names 3"}}) {
        const std::string text = head + c.tail;
        try {
            const ExportTable t = _read_any(text, "r.txt");
            // Getting here means the text was read, which is wrong for a tail that names a
            // failure.
            EXPECT_TRUE(c.failure.empty()) << c.tail;
            EXPECT_EQ(t.names, names) << c.tail;
            EXPECT_EQ(rows_of(t), rows) << c.tail;
        } catch (const ReadFailure& e) {
            EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << c.tail << ": " << e.what();
            // The search above succeeds for an empty `c.failure` whatever the message says, so
            // this check is what reports a refusal where the five rows should have been read.
            EXPECT_FALSE(c.failure.empty()) << c.tail << ": " << e.what();
        }
    }
}

TEST(Mt4Report, DelimitedTextIsNotTakenForTheReport) {
    // Space-separated numbers without inputs, and CSV rows that end in pairs, stay delimited.
    ExportTable plain = _read_any("a b c\n1 2 3\n4 5 6\n", "x.txt");
    // No delimiter splits the header, so the whole line becomes the name of a single column.
    EXPECT_EQ(plain.names, (Names{"a b c"}));
    ExportTable csv = _read_any("Pass,Profit,Inputs\n1,2,a=1;\n3,4,a=2;\n", "x.csv");
    EXPECT_EQ(csv.names, (Names{"Pass", "Profit", "Inputs"}));
    EXPECT_EQ(rows_of(csv), (Rows{{"n:1.0", "n:2.0", "t:a=1;"}, {"n:3.0", "n:4.0", "t:a=2;"}}));
}

TEST(Mt4Report, PlanMapsTheResultsAndProposesTheInputs) {
    std::vector<Pass> passes;
    // Three copies make twelve passes. Slow is missing in three of them, which keeps its share of
    // gaps at a quarter; the pass numbers now repeat.
    for (int i = 0; i < 3; ++i) passes.insert(passes.end(), kPasses.begin(), kPasses.end());
    for (const std::string& bytes : {html_report(passes), text_report(passes)}) {
        const bool html = bytes.starts_with("<html>");
        ColumnPlan plan = inspect_columns(bytes, html ? "r.htm" : "r.txt");
        ASSERT_TRUE(plan.ok) << plan.error.value_or("");
        auto metric = [&](std::string_view key) {
            for (const auto& [k, column] : plan.metrics)
                if (k == key) return column;
            // A key the plan lacks yields a name that no report column has, so the comparison
            // fails with readable output.
            return std::string("?");
        };
        EXPECT_EQ(metric("profit_factor"), "Profit factor");
        EXPECT_EQ(metric("net_profit"), "Profit");
        EXPECT_EQ(metric("trades"), "Total trades");
        EXPECT_EQ(metric("drawdown"), "Drawdown %");  // "Drawdown $" is money, never the percentage
        // Slow is missing in a quarter of the passes: too sparse to be proposed.
        EXPECT_NE(std::find(plan.params.begin(), plan.params.end(), "Fast"), plan.params.end());
        EXPECT_NE(std::find(plan.params.begin(), plan.params.end(), "Lots"), plan.params.end());
        EXPECT_EQ(std::find(plan.params.begin(), plan.params.end(), "Slow"), plan.params.end());
        EXPECT_EQ(std::find(plan.params.begin(), plan.params.end(), "Pass"), plan.params.end());
        // Not being chosen as the drawdown metric must not turn this result column into a proposed
        // input.
        EXPECT_EQ(std::find(plan.params.begin(), plan.params.end(), "Drawdown $"), plan.params.end());
    }
}

// The fixture's run, as the public form shows it.
const Json kFixtureRun = {{"expert", "Simple"},         {"symbol", "HK50"},
                          {"timeframe", "D1"},          {"period_start", "2014-09-01"},
                          {"period_end", "2015-08-28"}, {"initial_deposit", "1000.00"},
                          {"model", "Every tick"}};

TEST(Mt4Report, BothFormsDescribeTheRun) {
    // The forms space the Period row differently but must give the same dates, those before the
    // parentheses: 2014-09-01, not 2014-08-31. Likewise "HK50 (Hang Seng 50)" gives HK50 and
    // "Daily (D1)" gives D1.
    for (const std::string& bytes : {html_report(kPasses), text_report(kPasses)})
        EXPECT_EQ(public_dict(detect_metadata(bytes)), kFixtureRun);
}

TEST(ExportMetadata, SpreadsheetTitleAndDeposit) {
    // The expert's name itself contains " - " and a dotted number, so the title cannot be cut at
    // the first dash or digit; the name runs up to the word before the comma, which is the symbol.
    // The deposit keeps its currency.
    const std::string xml =
        "<?xml version=\"1.0\"?><Workbook><DocumentProperties>"
        "<Title>ALGO - BEAST - v0.79 XAUUSD,M15 2020.01.01-2023.10.15</Title>"
        "<Deposit>100000 USD</Deposit></DocumentProperties><Table></Table></Workbook>";
    EXPECT_EQ(public_dict(detect_metadata(xml, "opt.xml")),
              (Json{{"expert", "ALGO - BEAST - v0.79"}, {"symbol", "XAUUSD"}, {"timeframe", "M15"},
                    {"period_start", "2020-01-01"}, {"period_end", "2023-10-15"},
                    {"initial_deposit", "100000 USD"}}));  // no model in these properties
}

TEST(ExportMetadata, FilesThatSayNothingHaveNone) {
    // Symbol is a column heading here, in CSV and in HTML alike, so neither EURUSD nor Profit may
    // be taken as the run's symbol.
    EXPECT_TRUE(detect_metadata("Pass,Profit,Symbol\n1,2,EURUSD\n").empty());
    EXPECT_TRUE(detect_metadata("<table><tr><th>Symbol</th><th>Profit</th></tr></table>").empty());
    // Inside the tester's report, a results row that starts with a symbol is not a label.
    ExportMetadata m = detect_metadata(
        "<html><div>Optimization Report</div><div>EA</div><table>"
        "<tr><td>Symbol</td><td>Profit</td><td>Trades</td></tr></table></html>");
    EXPECT_EQ(m.expert, "EA");
    // Reading the row as label and value would have given "Profit".
    EXPECT_EQ(m.symbol, "");
    EXPECT_TRUE(detect_metadata("").empty());
}

TEST(ExportMetadata, ThePlanCarriesItOnlyWhenFound) {
    std::vector<Pass> passes;
    for (int i = 0; i < 3; ++i) passes.insert(passes.end(), kPasses.begin(), kPasses.end());
    const ColumnPlan plan = inspect_columns(html_report(passes), "r.htm");
    // The title names no window, so the Period row gives it.
    EXPECT_EQ(plan.window_start, "2014-09-01");
    EXPECT_EQ(plan.window_end, "2015-08-28");
    EXPECT_EQ(plan.window_label, "HK50,D1");
    const Json with = public_dict(plan);
    ASSERT_TRUE(with.contains("export_metadata"));
    // Reads the last entry, so this also requires export_metadata to come last in the public form.
    EXPECT_EQ(with.back(), kFixtureRun);
    std::string csv = "Pass,Profit\n";
    for (int i = 0; i < 8; ++i) csv += std::to_string(i) + "," + std::to_string(i * 3) + "\n";
    // Without metadata the key must be absent altogether, not present with an empty value.
    EXPECT_FALSE(public_dict(inspect_columns(csv, "r.csv")).contains("export_metadata"));
}

}  // namespace
}  // namespace hv::ingest
