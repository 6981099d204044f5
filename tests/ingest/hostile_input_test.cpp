// Hostile and odd files, each read in a child process whose address space is limited to three
// times the file plus 300 MB over what it starts with, so a reader that regresses to gigabytes
// (or crashes, or never ends) fails its row instead of the machine. Each row names the input
// the test generates and what must come of it: the table read, or a refusal with its message.
// The large inputs are written to a temporary folder, read from there and removed.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "ingest/inspect_columns.hpp"
#include "ingest/readers.hpp"
#include "memory_limit.hpp"
#include "reader_fixtures.hpp"
#include "sample_files.hpp"

namespace hv::ingest {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;

struct Input {
    std::string bytes;
    std::string filename;
};

struct Expect {
    // A table of this shape, or a refusal whose message holds `message`.
    std::size_t rows = 0, columns = 0;
    std::string message;
    // Read through the column plan (inspect) rather than the reader alone.
    bool plan = false;
    // When not empty: the plan's proposed inputs and ignored columns, "params=A|B ignored=C".
    std::string columns_used;
};

Expect table(std::size_t rows, std::size_t columns) { return {rows, columns, "", false, ""}; }
Expect refused(std::string message) { return {0, 0, std::move(message), false, ""}; }
Expect planned(std::size_t rows, std::size_t columns) { return {rows, columns, "", true, ""}; }
Expect planned(std::size_t rows, std::size_t columns, std::string columns_used) {
    return {rows, columns, "", true, std::move(columns_used)};
}

struct Case {
    std::string name;
    std::function<Input()> make;
    Expect expect;
    bool large = false;  // written to a temporary file and read back in the child
};

// ---- generators ------------------------------------------------------------------------

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// A generic XML table of `rows` rows of two cells, the second holding `text`.
std::string xml_rows(std::size_t rows, const std::string& text) {
    std::string out = "<results>";
    for (std::size_t r = 0; r < rows; ++r)
        out += "<row Pass=\"" + std::to_string(r) + "\"><Note>" + text + "</Note></row>";
    return out + "</results>";
}

std::string spreadsheetml(const std::string& prologue, std::size_t rows) {
    std::string out = prologue +
                      "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                      "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet><Table>";
    for (std::size_t r = 0; r <= rows; ++r) {
        out += "<Row>";
        for (int c = 0; c < 3; ++c)
            out += "<Cell><Data ss:Type=\"String\">" +
                   (r == 0 ? "H" + std::to_string(c) : std::to_string(r * 3 + c)) + "</Data></Cell>";
        out += "</Row>";
    }
    return out + "</Table></Worksheet></Workbook>";
}

std::string utf16(std::string_view ascii, bool big_endian, bool bom) {
    std::string out;
    if (bom) out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (big_endian) out.push_back('\0');
        out.push_back(c);
        if (!big_endian) out.push_back('\0');
    }
    return out;
}

std::string csv_rows(std::size_t rows) {
    std::string out = "Pass,Profit,Period\n";
    for (std::size_t r = 1; r <= rows; ++r)
        out += std::to_string(r) + "," + std::to_string(10 * r) + "," + std::to_string(r % 7) + "\n";
    return out;
}

const std::string kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
const std::string kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"s\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

std::string workbook_rels(const std::string& sheet_target) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
           "2006/relationships/worksheet\" Target=\"" +
           sheet_target +
           "\"/><Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
           "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "</Relationships>";
}

std::string sheet_xml(const std::string& rows) {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" + rows + "</sheetData></worksheet>";
}

// A header row and `rows` rows of `cells` cells, every cell the shared string 0.
std::string shared_cells(std::size_t rows, std::size_t cells) {
    std::string out = "<row><c t=\"inlineStr\"><is><t>Pass</t></is></c></row>";
    for (std::size_t r = 0; r < rows; ++r) {
        out += "<row>";
        for (std::size_t c = 0; c < cells; ++c) out += "<c t=\"s\"><v>0</v></c>";
        out += "</row>";
    }
    return out;
}

std::string workbook(const std::string& sheet, const std::string& strings = "<sst/>",
                     const std::string& target = "worksheets/sheet1.xml", int level = 9) {
    return make_zip({{"_rels/.rels", kRootRels},
                     {"xl/workbook.xml", kWorkbook},
                     {"xl/_rels/workbook.xml.rels", workbook_rels(target)},
                     {"xl/sharedStrings.xml", strings},
                     {"xl/worksheets/sheet1.xml", sheet}},
                    true, level);
}

std::string small_sheet() {
    return sheet_xml("<row><c t=\"inlineStr\"><is><t>Pass</t></is></c></row><row><c><v>1</v></c></row>");
}

// Two entries of one name: written under distinct names of the same length, then renamed in
// place in the local and the central headers.
std::string duplicate_entry_workbook() {
    std::string z = make_zip({{"_rels/.rels", kRootRels},
                              {"xl/workbook.xml", kWorkbook},
                              {"xl/workbook.xmX", kWorkbook},
                              {"xl/_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml")},
                              {"xl/worksheets/sheet1.xml", small_sheet()}});
    for (std::size_t at; (at = z.find("xl/workbook.xmX")) != std::string::npos;) z[at + 14] = 'l';
    return z;
}

std::string encrypted_workbook() {
    return make_zip({{"_rels/.rels", kRootRels},
                     {"xl/workbook.xml", kWorkbook},
                     {"xl/_rels/workbook.xml.rels", workbook_rels("worksheets/sheet1.xml")},
                     {"xl/worksheets/sheet1.xml", small_sheet()}},
                    true, 9, "secret");
}

// A worksheet part of `bytes` spaces inside the document, deflated quickly: a few hundred
// kilobytes that decompress to hundreds of megabytes.
std::string deflate_bomb_workbook(std::size_t bytes) {
    std::string sheet = sheet_xml("<row><c t=\"inlineStr\"><is><t>Pass</t></is></c></row>");
    sheet.insert(sheet.find("<sheetData>"), std::string(bytes, ' '));
    return workbook(sheet, "<sst/>", "worksheets/sheet1.xml", 6);
}

// Nested HTML tables, each in a cell of the one around it.
std::string nested_tables(std::size_t depth) {
    return "<html><body>" + repeat("<table><tr><td>x", depth) + repeat("</td></tr></table>", depth) +
           "</body></html>";
}

std::string html_results(std::size_t rows) {
    std::string out = "<table><tr><th>Pass</th><th>Profit</th><th>Period</th></tr>";
    for (std::size_t r = 1; r <= rows; ++r)
        out += "<tr><td>" + std::to_string(r) + "</td><td>" + std::to_string(r * 10) + "</td><td>" +
               std::to_string(r % 5) + "</td></tr>";
    return out + "</table>";
}

// Ten passes under the header `names` (three names, the first the pass number), written
// with `row_start`, `separator` and `row_end` around the cells.
std::string passes(const std::string& names, std::string_view row_start, std::string_view separator,
                   std::string_view row_end) {
    std::string out = names;
    for (int r = 1; r <= 10; ++r)
        out += std::string(row_start) + std::to_string(r) + std::string(separator) +
               std::to_string(r * 10) + ".5" + std::string(separator) + std::to_string(r % 4) +
               std::string(row_end);
    return out;
}

std::string csv_passes(const std::string& header) { return passes(header + "\n", "", ",", "\n"); }

std::string html_passes(const std::string& head) {
    return passes("<table><tr>" + head + "</tr>", "<tr><td>", "</td><td>", "</td></tr>") + "</table>";
}

std::string spreadsheetml_passes(const std::string& first_name) {
    const auto cell = [](const std::string& v) { return "<Cell><Data ss:Type=\"String\">" + v + "</Data></Cell>"; };
    return passes("<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                  "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet><Table><Row>" +
                      cell(first_name) + cell("Profit") + cell("Period") + "</Row>",
                  "<Row><Cell><Data ss:Type=\"String\">",
                  "</Data></Cell><Cell><Data ss:Type=\"String\">", "</Data></Cell></Row>") +
           "</Table></Worksheet></Workbook>";
}

const std::string kReplacement = "\xEF\xBF\xBD";

const std::string kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">]>";

std::vector<Case> cases() {
    return {
        // Entity decoding stays linear: '&' without ';' in text and in attributes.
        {"many_ampersands_in_text", [] { return Input{xml_rows(4, repeat("&", 500'000)), "t.xml"}; },
         table(4, 2)},
        {"many_ampersands_in_attributes",
         [] { return Input{"<r><row a=\"" + repeat("&a", 500'000) + "\"/><row a=\"1\"/></r>", "t.xml"}; },
         table(2, 1)},
        {"many_ampersands_in_spreadsheetml",
         [] {
             std::string x = spreadsheetml("", 3);
             x.insert(x.find("</Data>"), repeat("&amp", 400'000));
             return Input{x, "t.xml"};
         },
         table(3, 3)},
        // Entities a DOCTYPE defines are never expanded, nor fetched.
        {"billion_laughs", [] { return Input{kLaughs + "<r><row a=\"&lol9;\"/></r>", "t.xml"}; }, table(1, 1)},
        {"external_entity",
         [] {
             return Input{"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r><row a=\"&x;\"/></r>",
                          "t.xml"};
         },
         table(1, 1)},
        // A DOCTYPE whose comment or internal subset holds an apostrophe or a quote.
        {"doctype_comment_with_apostrophe",
         [] { return Input{spreadsheetml("<!DOCTYPE x [<!-- don't -->]>", 8), "t.xml"}; }, table(8, 3)},
        {"doctype_subset_with_quote",
         [] {
             return Input{spreadsheetml("<!DOCTYPE x [<?pi \"?><!ENTITY e 'it\"s'><!-- \" ' -->]>", 8),
                          "t.xml"};
         },
         table(8, 3)},
        {"deep_xml_nesting",
         [] { return Input{repeat("<a>", 1'000'000) + repeat("</a>", 1'000'000), "t.xml"}; }, table(1, 1)},
        // UTF-16 text with and without a byte-order mark.
        {"utf16_spreadsheetml_with_bom",
         [] { return Input{utf16(spreadsheetml("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", 8), false, true), "t.xml"}; },
         table(8, 3)},
        {"utf16le_csv_without_bom", [] { return Input{utf16(csv_rows(20), false, false), "t.csv"}; }, table(20, 3)},
        {"utf16be_csv_without_bom", [] { return Input{utf16(csv_rows(20), true, false), "t.csv"}; }, table(20, 3)},
        {"utf16_spreadsheetml_without_bom",
         [] { return Input{utf16(spreadsheetml("", 8), true, false), "t.xml"}; }, table(8, 3)},
        // Bytes that are not UTF-8 in a header: damage is replaced and never turns the pass
        // number into a proposed input; a file in a West European code page still reads as one.
        {"invalid_byte_after_pass_in_csv", [] { return Input{csv_passes("Pass\xFF,Profit,Period"), "t.csv"}; },
         planned(10, 3, "params=Period ignored=Pass" + kReplacement)},
        {"invalid_byte_after_pass_in_html",
         [] { return Input{html_passes("<th>Pass\xFF</th><th>Profit</th><th>Period</th>"), "t.html"}; },
         planned(10, 3, "params=Period ignored=Pass" + kReplacement)},
        {"invalid_byte_after_pass_in_spreadsheetml",
         [] { return Input{spreadsheetml_passes("Pass\xFF"), "t.xml"}; },
         planned(10, 3, "params=Period ignored=Pass" + kReplacement)},
        {"stray_byte_in_otherwise_utf8_csv",
         [] { return Input{csv_passes("Pass\xE9,Profit,P\xC3\xA9riode"), "t.csv"}; },
         planned(10, 3, "params=P\xC3\xA9riode ignored=Pass" + kReplacement)},
        {"cut_byte_order_mark_before_pass",
         [] { return Input{csv_passes("\xEF\xBBPass,Profit,Period"), "t.csv"}; },
         planned(10, 3, "params=Period ignored=" + kReplacement + "Pass")},
        {"symbols_stuck_to_pass", [] { return Input{csv_passes("Pass:*,Profit,Period"), "t.csv"}; },
         planned(10, 3, "params=Period ignored=Pass:*")},
        {"windows_1252_csv_still_reads",
         [] { return Input{csv_passes("Pass,Profit \x80,P\xE9riode"), "t.csv"}; },
         planned(10, 3, "params=P\xC3\xA9riode ignored=Pass")},
        {"stray_code_page_letter_after_pass",
         [] { return Input{csv_passes("Pass\xE9,Profit,Period"), "t.csv"}; },
         planned(10, 3, "params=Period ignored=Pass\xC3\xA9")},
        // Delimited text of absurd width is refused before its cells are stored.
        {"header_of_a_million_fields",
         [] { return Input{repeat("a,", 1'000'000) + "\n" + repeat("1,", 1'000'000) + "\n", "t.csv"}; },
         refused("too many columns")},
        {"one_line_of_32_MB", [] { return Input{std::string(32u << 20, ';'), "t.csv"}; },
         refused("too many columns"), true},
        {"one_long_line_under_a_narrow_header",
         [] { return Input{"a\n" + std::string(150'000, ',') + "\n" + repeat("1\n", 100), "t.csv"}; },
         refused("larger than the file")},
        // Many columns: the plan, its preview and the reader stay linear in the width.
        {"hundred_thousand_columns",
         [] {
             std::string csv;
             for (int r = 0; r < 10; ++r) {
                 for (int c = 0; c < 100'000; ++c) csv += (r == 0 ? "c" + std::to_string(c) : std::to_string(r + c % 3)) + ",";
                 csv.back() = '\n';
             }
             return Input{csv, "t.csv"};
         },
         planned(9, 100'000)},
        // HTML: spans capped and counted before they are laid out; deep nesting linear.
        {"html_span_bomb",
         [] {
             return Input{"<table><tr><td colspan=\"100000\" rowspan=\"999999\">" + std::string(600'000, 'x') +
                              "</td></tr>" + repeat("<tr><td>1</td></tr>", 200) + "</table>",
                          "t.html"};
         },
         refused("span very many rows or columns")},
        {"html_span_table_beside_the_results",
         [] {
             return Input{"<table><tr><td colspan=\"1000\" rowspan=\"50\">x</td></tr>" +
                              repeat("<tr><td>1</td></tr>", 49) + "</table>" + html_results(30),
                          "t.html"};
         },
         table(30, 3)},
        {"html_nested_100k_deep", [] { return Input{nested_tables(100'000), "t.html"}; }, table(1, 1)},
        {"html_many_ampersands", [] { return Input{html_results(3) + repeat("&", 2'000'000), "t.html"}; },
         table(3, 3)},
        // Workbooks: bombs, traversal, damage and reuse.
        {"workbook_deflate_bomb", [] { return Input{deflate_bomb_workbook(300u << 20), "t.xlsx"}; },
         refused("decompress to far more than a file of this size holds")},
        {"workbook_one_long_string_reused",
         [] {
             return Input{workbook(sheet_xml(shared_cells(30, 10)),
                                   "<sst><si><t>" + std::string(10u << 20, 'x') + "</t></si></sst>"),
                          "t.xlsx"};
         },
         refused("far more text than the file")},
        {"workbook_short_string_reused_by_many_cells",
         [] { return Input{workbook(sheet_xml(shared_cells(20'000, 10)), "<sst><si><t>EURUSD</t></si></sst>"), "t.xlsx"}; },
         table(20'000, 10)},
        {"workbook_path_traversal",
         [] { return Input{workbook(small_sheet(), "<sst/>", "../../../../etc/passwd"), "t.xlsx"}; },
         refused("has no part")},
        {"workbook_duplicate_entry_names", [] { return Input{duplicate_entry_workbook(), "t.xlsx"}; },
         refused("two parts named xl/workbook.xml")},
        {"workbook_truncated",
         [] {
             std::string z = workbook(small_sheet());
             return Input{z.substr(0, z.size() / 2), "t.xlsx"};
         },
         refused("not a readable .xlsx")},
        {"workbook_encrypted", [] { return Input{encrypted_workbook(), "t.xlsx"}; }, refused("encrypted")},
    };
}

// ---- the child ---------------------------------------------------------------------------

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : "|") + n;
    return out;
}

// What came of reading: "table R C" or "refused MESSAGE"; with `columns_used`, the plan's
// inputs and ignored columns after the shape.
std::string outcome(const Input& in, bool plan, bool columns_used) {
    try {
        if (plan) {
            const core::ColumnPlan p = inspect_columns(in.bytes, in.filename);
            if (!p.ok) return "refused " + p.error.value_or("");
            std::string got = "table " + std::to_string(p.n_rows) + " " + std::to_string(p.all_columns.size());
            if (columns_used) got += " params=" + joined(p.params) + " ignored=" + joined(p.ignored);
            return got;
        }
        const ExportTable t = _read_any(in.bytes, in.filename);
        return "table " + std::to_string(t.rows()) + " " + std::to_string(t.width());
    } catch (const ReadFailure& e) {
        return std::string("refused ") + e.what();
    } catch (const std::exception& e) {
        return std::string("threw ") + e.what();
    }
}

// Reads the input in a child under the memory limit; its outcome, or how it died.
std::string read_in_child(Input in, const fs::path& large_file, bool plan, bool columns_used) {
    const std::size_t file_size = large_file.empty() ? in.bytes.size() : fs::file_size(large_file);
    const testing::ChildResult r = testing::in_child([&] {
        ::mallopt(M_ARENA_MAX, 2);  // per-thread arenas would reserve address space unused
        if (!large_file.empty()) in.bytes = test_files::read_bytes(large_file);
        testing::limit_address_space(3 * file_size + (300u << 20));
        const rlimit cpu{120, 120};  // a hang guard, far above any row's need
        ::setrlimit(RLIMIT_CPU, &cpu);
        return outcome(in, plan, columns_used);
    });
    if (r.signal != 0) return "died of signal " + std::to_string(r.signal) + " " + r.output;
    return r.output;
}

class HostileInput : public ::testing::TestWithParam<Case> {};

TEST_P(HostileInput, AnswersWithinBoundedMemory) {
    const Case& c = GetParam();
    Input in = c.make();
    fs::path large_file;
    if (c.large) {
        large_file = fs::temp_directory_path() / ("hv_hostile_" + std::to_string(::getpid()) + "_" + c.name);
        std::ofstream(large_file, std::ios::binary) << in.bytes;
        in.bytes = std::string();
    }
    const std::string got =
        read_in_child(std::move(in), large_file, c.expect.plan, !c.expect.columns_used.empty());
    if (!large_file.empty()) fs::remove(large_file);
    if (c.expect.message.empty()) {
        const std::string columns_used = c.expect.columns_used.empty() ? "" : " " + c.expect.columns_used;
        EXPECT_EQ(got, "table " + std::to_string(c.expect.rows) + " " + std::to_string(c.expect.columns) +
                           columns_used);
    } else {
        EXPECT_TRUE(got.starts_with("refused ")) << got;
        EXPECT_NE(got.find(c.expect.message), std::string::npos) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(cases()),
                         [](const auto& tc) { return tc.param.name; });

}  // namespace
}  // namespace hv::ingest
