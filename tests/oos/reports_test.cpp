// Single-test reports of the platforms, written here in the shapes and encodings the platforms
// write them: each reads as one out-of-sample run with the values a trader sees in it.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/reader_fixtures.hpp"
#include "oos/extract.hpp"
#include "oos/labels.hpp"

namespace hv::oos {
namespace {

using ingest::testing::SheetCells;
using ingest::testing::make_workbook;
using ingest::testing::utf16le;

// UTF-8 text with Cyrillic letters in Windows-1251.
std::string to_cp1251(std::string_view utf8) {
    // Handles ASCII and two-byte UTF-8 only, which covers the Russian letters used here; longer
    // sequences would be decoded wrongly.
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Joins five bits of the lead byte with six of the next, and ++i steps over that second
        // byte. For the bytes D0 90 this gives 0x400 | 0x10 = 0x410, the capital А.
        const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
        // The letters from U+0410 to U+044F lie in one run from 0xC0 to 0xFF, so an offset is
        // enough for them. Ё and ё stand outside that run in both encodings and need their own
        // bytes.
        if (cp == 0x401) out.push_back('\xA8');
        else if (cp == 0x451) out.push_back('\xB8');
        else out.push_back(static_cast<char>(0xC0 + (cp - 0x410)));
    }
    return out;
}

// Checks a whole report result: shape, a single run, each expected value and a recorded source for
// it. It returns void because the ASSERT macros need that; a failed one leaves this helper, not
// the calling test.
void expect_metrics(const Extraction& e, const Metrics& expected, const std::string& what) {
    ASSERT_TRUE(e.metrics) << what << ": " << e.failure;
    EXPECT_EQ(e.shape, "label/value report") << what;
    EXPECT_EQ(e.n_rows, 1) << what;
    for (const auto& [key, value] : expected) {
        ASSERT_EQ(e.metrics->count(key), 1u) << what << ": " << key;
        EXPECT_NEAR(e.metrics->at(key), value, 1e-9) << what << ": " << key;
        EXPECT_EQ(e.sources.count(key), 1u) << what << ": " << key;
    }
    // Catches extra metrics, which the loop over the expected keys cannot see.
    EXPECT_EQ(e.metrics->size(), expected.size()) << what;
}

// The results block of a single-test report: three label/value pairs per row, a label
// spanning three cells, "money (percent)" and "percent (money)" values.
const std::vector<std::vector<std::string>> kMt5Results = {
    {"Strategy Tester Report"},
    {"Initial Deposit:", "10 000.00"},
    {"Total Net Profit:", "1 234.56", "Balance Drawdown Absolute:", "120.00",
     "Equity Drawdown Absolute:", "150.00"},
    {"Gross Profit:", "3 000.00", "Balance Drawdown Maximal:", "500.00 (4.50%)",
     "Equity Drawdown Maximal:", "67.73 (12.12%)"},
    {"Gross Loss:", "-1 765.44", "Balance Drawdown Relative:", "4.80% (520.00)",
     "Equity Drawdown Relative:", "12.50% (70.00)"},
    {"Profit Factor:", "1.70", "Expected Payoff:", "25.72", "Margin Level:", "350.00%"},
    {"Recovery Factor:", "2.47", "Sharpe Ratio:", "1.85", "Z-Score:", "-1.20 (76.99%)"},
    {"Total Trades:", "48", "Short Trades (won %):", "20 (55.00%)", "Long Trades (won %):",
     "28 (60.71%)"},
    {"Total Deals:", "96", "Profit Trades (% of total):", "28 (58.33%)",
     "Loss Trades (% of total):", "20 (41.67%)"},
};
// The report offers several candidates for some keys. Drawdown is the percentage of Equity
// Drawdown Maximal, 12.12, not the balance figure 4.50 or the relative 12.50. Trades is 48 and not
// the 96 deals, and win_rate is the percentage 58.33 beside the count of 28 profit trades.
const Metrics kMt5Expected = {{"net_profit", 1234.56}, {"profit_factor", 1.70},
                              {"drawdown", 12.12},     {"recovery_factor", 2.47},
                              {"sharpe", 1.85},        {"trades", 48},
                              {"win_rate", 58.33}};

// The deals below the results: a list of trades the results table wins over.
const std::string kMt5DealsTable =
    "<table><tr><th>Time</th><th>Deal</th><th>Type</th><th>Direction</th><th>Commission</th>"
    "<th>Swap</th><th>Profit</th><th>Balance</th></tr>"
    "<tr><td>2025.01.02 00:00</td><td>1</td><td>balance</td><td></td><td>0</td><td>0</td>"
    "<td>10 000.00</td><td>10 000.00</td></tr>"
    "<tr><td>2025.01.02 10:00</td><td>2</td><td>buy</td><td>in</td><td>-1</td><td>0</td>"
    "<td>0</td><td>9 999.00</td></tr>"
    "<tr><td>2025.01.02 12:00</td><td>3</td><td>sell</td><td>out</td><td>-1</td><td>0</td>"
    "<td>-40</td><td>9 958.00</td></tr></table>";

// Renders the results rows as an HTML table and puts the deals table after it. Summing those deals
// would give a net profit of -42 (-1 on entry, -41 on exit), so an expected 1234.56 shows that the
// results table was used.
std::string mt5_html() {
    std::string html =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\">"
        "<title>Strategy Tester Report</title></head><body><table>";
    for (const auto& row : kMt5Results) {
        html += "<tr>";
        // Even positions are labels and odd ones values, so each row must list its cells strictly
        // in pairs.
        for (std::size_t c = 0; c < row.size(); ++c)
            html += c % 2 == 0 ? "<td nowrap colspan=3 align=right>" + row[c] + "</td>"
                               : "<td nowrap><b>" + row[c] + "</b></td>";
        html += "</tr>";
    }
    return html + "</table>" + kMt5DealsTable + "</body></html>";
}

// Fixes the second argument of utf16le, so that make_workbook can be handed a function of one
// string.
std::string utf16_parts(std::string_view xml) { return utf16le(xml, false); }

TEST(SingleTestReports, LabelsBesideTheirValuesWhereverTheySit) {
    // The same results as HTML in UTF-16 and as a workbook whose parts are UTF-16, labels in
    // columns A, E and I with their values beside them.
    std::vector<std::vector<std::string>> grid;
    for (const auto& row : kMt5Results) {
        std::vector<std::string> cells;
        for (std::size_t c = 0; c < row.size(); ++c) {
            cells.push_back(row[c]);
            // Each pair now takes four columns: label, two empty cells, value. The values land in
            // D, H and L.
            if (c % 2 == 0) cells.insert(cells.end(), {"", ""});  // the label spans three columns
        }
        grid.push_back(cells);
    }
    const std::string xlsx = make_workbook({{"Sheet1", grid}}, utf16_parts);
    expect_metrics(extract_oos_metrics(utf16le(mt5_html(), true), "ReportTester.html"),
                   kMt5Expected, "HTML in UTF-16");
    expect_metrics(extract_oos_metrics(xlsx, "ReportTester.xlsx"), kMt5Expected,
                   "workbook with UTF-16 parts");
    const Extraction e = extract_oos_metrics(xlsx, "ReportTester.xlsx");
    // The source quotes the label as it stands in the file, colon included, and names the sheet.
    // It also proves which of the six drawdown labels was chosen.
    EXPECT_EQ(e.sources.at("drawdown"), "label \"Equity Drawdown Maximal:\" on sheet \"Sheet1\"");
}

TEST(SingleTestReports, AWorkbookWhoseFirstRowIsALabelRow) {
    // A workbook's first row gives the column names; in a report it is a row of labels too.
    // (A delimited file of the same lines stays a table of passes without numbers.)
    const std::string xlsx =
        make_workbook({{"Results", {{"Profit Factor:", "", "", "1.70"}, {"Total Trades:", "", "", "48"}}}});
    // Profit factor sits in the row that also serves as the header, so a search starting at the
    // second row would find only the trades.
    expect_metrics(extract_oos_metrics(xlsx, "report.xlsx"), {{"profit_factor", 1.70}, {"trades", 48}},
                   "first row of labels");
}

TEST(SingleTestReports, RussianReportInWindows1251WithoutACharset) {
    // Nothing in the page names its encoding, so the reader has to recognise it from the bytes;
    // read as anything else, the labels would not match.
    const std::string html = to_cp1251(
        "<html><head><title>Отчет тестирования</title></head><body><table>"
        "<tr><td colspan=2>Начальный депозит</td><td>10000.00</td></tr>"
        "<tr><td>Чистая прибыль</td><td>523.40</td><td>Общая прибыль</td><td>900.00</td>"
        "<td>Общий убыток</td><td>-376.60</td></tr>"
        "<tr><td>Прибыльность</td><td>2.39</td><td>Ожидаемый выигрыш</td><td>17.45</td></tr>"
        "<tr><td>Абсолютная просадка</td><td>50.00</td><td>Максимальная просадка</td>"
        "<td>210.00 (2.05%)</td><td>Относительная просадка</td><td>2.10% (215.00)</td></tr>"
        "<tr><td>Всего сделок</td><td>30</td><td>Короткие позиции (% выигравших)</td>"
        "<td>12 (50.00%)</td></tr>"
        "</table></body></html>");
    // The drawdown is the percentage in "210.00 (2.05%)", not the absolute 50.00 or the relative
    // 2.10. There is no win_rate: the 50.00% belongs to short positions alone, and the size check
    // in expect_metrics would reject it.
    expect_metrics(extract_oos_metrics(html, "StrategyTester.htm"),
                   {{"net_profit", 523.40}, {"profit_factor", 2.39}, {"drawdown", 2.05},
                    {"trades", 30}},
                   "MT4 report in Windows-1251");
}

// A strategy report workbook: sheets of label rows with money and percent columns for all,
// long and short trades, a list of trades and the properties.
std::string strategy_workbook(const std::map<std::string, std::string>& label) {
    // The first heading is empty because that column holds the labels. Values for all trades come
    // before those for long and short, so 1500 must win over 1700 and -200.
    const std::vector<std::string> head = {"", "All USD", "All %", "Long USD", "Long %",
                                           "Short USD", "Short %"};
    // The label map must hold net, dd, trades, win, sharpe and pf, as at() throws on a missing
    // key. The metrics are spread over three sheets, so stopping at the first would lose four of
    // them. The two 99s in the list of trades must not replace the reported net profit.
    return make_workbook({
        {"Performance",
         {head,
          {"Initial capital", "50000"},
          {label.at("net"), "1500", "3", "1700", "3.4", "-200", "-0.4"},
          {"Gross profit", "4000", "8"},
          {label.at("dd"), "450", "0.9"}}},
        {"Trades analysis",
         {head, {label.at("trades"), "25", "", "15", "", "10"}, {label.at("win"), "", "48"}}},
        {"Risk performance ratios",
         {head, {label.at("sharpe"), "0.52"}, {label.at("pf"), "1.3", "", "1.5", "", "0.8"}}},
        {"List of trades",
         {{"Trade #", "Type", "Date/Time", "Net P&L USD"},
          {"1", "Exit long", "2025-01-02", "99"},
          {"1", "Entry long", "2025-01-01", "99"}}},
        {"Properties", {{"name", "value"}, {"Symbol", "ES1!"}, {"Initial capital", "50000"}}},
    });
}

TEST(SingleTestReports, StrategyReportWorkbookReadsEverySheet) {
    // Both maps use the same keys and the workbook keeps the same numbers, so a failure in one
    // language points to its labels.
    const std::map<std::string, std::string> english = {
        {"net", "Net profit"},     {"dd", "Max equity drawdown"}, {"trades", "Total trades"},
        {"sharpe", "Sharpe ratio"}, {"pf", "Profit factor"},          {"win", "Percent profitable"}};
    const std::map<std::string, std::string> russian = {
        {"net", "Чистая прибыль"},     {"dd", "Макс. просадка средств"},
        {"trades", "Всего сделок"},     {"sharpe", "Коэффициент Шарпа"},
        {"pf", "Фактор прибыли"},      {"win", "Процент прибыльных"}};
    // The drawdown comes from the percent column and stays 0.9 (not a fraction to scale).
    const Metrics expected = {{"net_profit", 1500}, {"drawdown", 0.9}, {"trades", 25},
                              {"sharpe", 0.52},     {"profit_factor", 1.3}, {"win_rate", 48}};
    for (const auto* labels : {&english, &russian}) {
        const Extraction e = extract_oos_metrics(strategy_workbook(*labels), "report.xlsx");
        expect_metrics(e, expected, labels->at("net"));
        // Net profit must come from the money column, 1500, although a 3 stands in the percent
        // column of the same row.
        EXPECT_EQ(e.sources.at("net_profit"),
                  "label \"" + labels->at("net") + "\" on sheet \"Performance\", column \"All USD\"");
        // Drawdown goes the other way: 450 in money is passed over for 0.9. For win_rate the money
        // cell is empty and 48 is found under "All %".
        EXPECT_EQ(e.sources.at("drawdown"),
                  "label \"" + labels->at("dd") + "\" on sheet \"Performance\", column \"All %\"");
    }
}

TEST(SingleTestReports, DealsInsideAReportWithoutResultsAreSummed) {
    // Only the deals, their header a row of the report's one table.
    const std::string html =
        "<html><body><table><tr><td colspan=8>Deals</td></tr>"
        "<tr><td>Time</td><td>Deal</td><td>Type</td><td>Direction</td><td>Commission</td>"
        "<td>Swap</td><td>Profit</td><td>Balance</td></tr>"
        "<tr><td>2025.01.02 00:00</td><td>1</td><td>balance</td><td></td><td>0</td><td>0</td>"
        "<td>10 000.00</td><td>10 000.00</td></tr>"
        "<tr><td>2025.01.02 10:00</td><td>2</td><td>buy</td><td>in</td><td>-1</td><td>0</td>"
        "<td>0</td><td>9 999.00</td></tr>"
        "<tr><td>2025.01.02 12:00</td><td>3</td><td>sell</td><td>out</td><td>-1</td><td>-0.5</td>"
        "<td>250</td><td>10 247.50</td></tr>"
        "<tr><td>2025.01.03 10:00</td><td>4</td><td>sell</td><td>in</td><td>-1</td><td>0</td>"
        "<td>0</td><td>10 246.50</td></tr>"
        "<tr><td>2025.01.03 12:00</td><td>5</td><td>buy</td><td>out</td><td>-1</td><td>0</td>"
        "<td>-100</td><td>10 145.50</td></tr>"
        "<tr><td></td><td></td><td></td><td></td><td>-4</td><td>-0.5</td><td>10 150.00</td>"
        "<td>10 145.50</td></tr>"
        "</table></body></html>";
    const Extraction e = extract_oos_metrics(html, "ReportTester.html");
    ASSERT_TRUE(e.metrics) << e.failure;
    EXPECT_EQ(e.shape, "trade list");
    // Two closing deals, 3 and 5, make two trades. The entries add their commission to the sums
    // but are not counted.
    EXPECT_EQ(e.n_rows, 2);
    // -1 + (250 - 1 - 0.5) - 1 + (-100 - 1): the deposit and the total row are no deals.
    EXPECT_NEAR(e.metrics->at("net_profit"), 145.5, 1e-9);
    // Each deal enters with its costs. The one gain is 250 - 1 - 0.5 = 248.5; the losses are the
    // two entry commissions and the second exit, 1 + 1 + 101 = 103.
    EXPECT_NEAR(e.metrics->at("profit_factor"), 248.5 / 103.0, 1e-9);
    // The fall runs from the highest balance, 10 247.5, to the last, 10 145.5: 102, or about 1 %.
    // The peak includes the deposit, so the deposit row matters here although it is no trade.
    EXPECT_NEAR(e.metrics->at("drawdown"), 102.0 / 10247.5 * 100.0, 1e-9);
    // One of the two closed trades gained. Counting the entries as losing trades would give 25.
    EXPECT_NEAR(e.metrics->at("win_rate"), 50.0, 1e-9);
}

TEST(ReportLabels, FoldedForComparison) {
    // A no-break space counts as a space, runs of spaces shrink to one, and the ends and the final
    // colon go, so labels from HTML and from workbooks compare equal.
    EXPECT_EQ(fold_label("  Total\xC2\xA0Net   Profit: "), "total net profit");
    // Lowering has to work on whole characters: Ч is D0 A7 in UTF-8 and ч is D1 87, so both bytes
    // change, which a byte-wise ASCII conversion would not do.
    EXPECT_EQ(fold_label("ЧИСТАЯ Прибыль:"), "чистая прибыль");
    // Ё lies outside the main run of capitals and needs its own mapping. It becomes ё and is not
    // merged with е.
    EXPECT_EQ(fold_label("Ёмкость"), "ёмкость");
}

}  // namespace
}  // namespace hv::oos
