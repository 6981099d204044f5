/*
 * Runs `_read_any` on bytes and a file name, and checks that the name's ending picks the reader,
 * with the content deciding between two kinds of XML. The small cases are built so that the first
 * cell prints differently depending on the reader that served it. The sample cases read larger
 * exports from `test_files::SAMPLES` and compare width, row count and leading column names. They
 * skip themselves when their file is absent, so a run without samples still passes but proves
 * less.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/readers.hpp"
#include "reader_fixtures.hpp"
#include "sample_files.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;

using Names = std::vector<std::string>;

// One file, readable in more than one way, so the reader that served it shows in the result.
const std::string kSsml =
    "<Workbook><Table><Row><Cell><Data>Pass</Data></Cell></Row>"
    "<Row><Cell><Data>1</Data></Cell></Row></Table></Workbook>";
// The value 1 comes back as the number "n:1.0" here, while the same 1 in `kSsml` comes back as
// "t:1". That difference tells the two XML readers apart although both names end in .xml.
const std::string kPlainXml = "<results><row Pass=\"1\"/></results>";

// `name` becomes the suffix of the test's name, so it must be unique in the suite and hold only
// letters, digits and underscores.
struct DispatchCase {
    std::string name;
    std::string bytes;
    std::string filename;
    std::string first_cell;  // cell (0, 0) as testing::cell prints it
};

class ReadAnyDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(ReadAnyDispatch, ChoosesTheReaderByEnding) {
    const auto& c = GetParam();
    ExportTable t = _read_any(c.bytes, c.filename);
    // Stops the test on an empty table, before cell (0, 0) is asked for.
    ASSERT_GE(t.rows(), 1u);
    EXPECT_EQ(testing::cell(t, 0, 0), c.first_cell);
}

// Endings are matched whatever their case, as "results.XML" and "R.HTM" show. Only the last ending
// counts: "a.xml.csv" is read as delimited text, and so is a text without a name. In
// "html_file_named_csv_is_text" the line "<table>" is simply the header, and 1 is the first value
// below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAnyDispatch,
    ::testing::Values(
        DispatchCase{"spreadsheetml_by_workbook_marker", kSsml, "results.XML", "t:1"},
        DispatchCase{"spreadsheetml_by_mso_marker",
                     "<?mso-application progid=\"Excel.Sheet\"?><r><Row><Cell><Data>h</Data></Cell></Row>"
                     "<Row><Cell><Data>2</Data></Cell></Row></r>",
                     "a.xml", "t:2"},
        DispatchCase{"generic_xml_types_numbers", kPlainXml, "a.xml", "n:1.0"},
        DispatchCase{"html", "<table><tr><th>Pass</th></tr><tr><td>3</td></tr></table>", "R.HTM", "n:3.0"},
        DispatchCase{"html_file_named_csv_is_text", "<table>\n1\n", "a.csv", "n:1.0"},
        DispatchCase{"no_name_is_delimited", "Pass\n4\n", "", "n:4.0"},
        DispatchCase{"tsv", "Pass\tx\n5\ty\n", "a.tsv", "n:5.0"},
        DispatchCase{"xml_ending_must_be_last", "Pass\n6\n", "a.xml.csv", "n:6.0"}),
    [](const auto& tc) { return tc.param.name; });

// The bytes are valid delimited text, so a reader chosen by content would succeed. The failure
// shows that the name alone sent them to the workbook reader.
TEST(ReadAnyDispatch, WorkbookEndingsAllUseTheWorkbookReader) {
    for (const char* name : {"a.xlsx", "a.XLSM", "a.xls"}) {
        try {
            _read_any("Pass\n1\n", name);
            FAIL() << name;
        } catch (const ReadFailure& e) {
            // The message has to mention .xlsx for "a.xls" too, so repeating the given name in it
            // would not be enough.
            EXPECT_NE(std::string(e.what()).find(".xlsx"), std::string::npos) << e.what();
        }
    }
}

// The real exports traders published, when the folder is present on this machine.
struct SampleCase {
    // `first_names` is only a prefix of the expected names and may be shorter than `width`.
    std::string file;
    std::size_t width, rows;
    std::vector<std::string> first_names;
};

class ReadSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(ReadSamples, HaveTheirShapeAndNames) {
    const auto path = test_files::SAMPLES / GetParam().file;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples not present";
    std::string bytes = test_files::read_bytes(path);
    ExportTable t = _read_any(bytes, GetParam().file);
    EXPECT_EQ(t.width(), GetParam().width);
    EXPECT_EQ(t.rows(), GetParam().rows);
    // The `min` keeps the end iterator in range when the table has fewer names than expected; the
    // comparison below then fails instead of reading past the end.
    Names first(t.names.begin(), t.names.begin() + std::min(t.names.size(), GetParam().first_names.size()));
    EXPECT_EQ(first, GetParam().first_names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSamples,
    ::testing::Values(
        SampleCase{"mt5_ReportOptimizer_BWtrade_symbols_NZDCHF_MN1.xml", 11, 35, {"Symbol", "Pass", "Result", "Profit"}},
        SampleCase{"mt5_ReportOptimizer_SMC_OB_WIN_M15_BRL_genetic.xml", 25, 1238, {"Pass", "Result", "Profit"}},
        SampleCase{"mt5_optimization_TRENDBEAST_XAUUSD_M15_genetic_emptyPF.xml", 20, 506, {"Pass", "Result"}},
        // Seven result columns, then the inputs from the Pass cells' titles.
        SampleCase{"mt4_OptimizationReport_Simple_HK50_D1_2MA.htm", 14, 81,
                   {"Pass", "Profit", "Total trades", "Profit factor", "Expected Payoff", "Drawdown $",
                    "Drawdown %", "FastMAPeriod", "SlowMAPeriod", "LotSize", "StopLoss", "TakeProfit",
                    "Slippage", "MagicNumber"}},
        SampleCase{"mt4_OptimizationReport_Simple_HK50_SL500-2000_TP500-6000.htm", 14, 896,
                   {"Pass", "Profit", "Total trades", "Profit factor", "Expected Payoff", "Drawdown $",
                    "Drawdown %", "StopLoss", "TakeProfit"}},
        SampleCase{"mt4_optimization_report_text_EA31337_MACD_Periods_EURUSD_M1.txt", 10, 100,
                   {"Pass", "Profit", "Total trades", "Profit factor", "Expected Payoff", "Drawdown $",
                    "Drawdown %", "MACD_Period_Fast", "MACD_Period_Slow", "MACD_Period_Signal"}},
        SampleCase{"sweep_backtestingpy_stats_dump_MA_crossover_embedded_newlines.csv", 33, 8,
                   {"Start", "End", "Duration", "Exposure Time [%]"}},
        SampleCase{"sweep_python_bollinger_optimization_results_inf_pf.csv", 17, 90, {"rank", "bb_length", "mult"}}),
    [](const auto& tc) {
        // GoogleTest takes only letters, digits and underscores in a test name. The file name is
        // cut at its first dot and other characters become underscores, so "SL500-2000" turns into
        // "SL500_2000". Two files that differ only in such characters or after the dot would
        // clash.
        std::string n = tc.param.file.substr(0, tc.param.file.find('.'));
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(ReadSamples, EmptyProfitFactorCellsAreMissing) {
    const std::filesystem::path path = test_files::SAMPLES / "mt5_optimization_TRENDBEAST_XAUUSD_M15_genetic_emptyPF.xml";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "samples not present";
    std::string bytes = test_files::read_bytes(path);
    ExportTable t = _read_any(bytes, path.filename().string());
    std::size_t pf = 4;
    // Pins the position, so that the count below can't silently run over another column.
    ASSERT_EQ(t.names[pf], "Profit Factor");
    std::size_t missing = 0;
    for (std::size_t r = 0; r < t.rows(); ++r) missing += t.columns[pf].is_missing(r);
    // Together the two bounds say that some cells are empty and some hold values. A reader that
    // marked the whole column missing, or none of it, would fail one of them.
    EXPECT_GT(missing, 0u);
    EXPECT_LT(missing, t.rows());
}

}  // namespace
}  // namespace hv::ingest
