/*
 * Builds small .xlsx archives in memory from hand-written XML, reads them back and compares the
 * resulting column names and cells with literal expectations. In most tests book() places the
 * caller's rows in a fixed package, _read_any or read_workbook turns the bytes into an
 * ExportTable, and rows_of renders each cell as a tagged string, so 1 as a number and 1 as text
 * cannot be confused. Damaged, oversized or inconsistent input must end in a ReadFailure. The
 * later tests read one large generated sheet under many chunk sizes and thread counts, then whole
 * workbooks whose parts are UTF-16.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"
#include "reader_fixtures.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;

using testing::make_zip;
using testing::rows_of;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

const std::string kRootRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "</Relationships>";

// Two sheets; the first listed in the workbook is "data", stored as sheet2.xml.
const std::string kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"data\" sheetId=\"1\" r:id=\"rId7\"/><sheet name=\"other\" sheetId=\"2\" r:id=\"rId8\"/></sheets></workbook>";

// The ids are listed out of order and the targets mix forms: rId7 is an absolute path and rId8 is
// relative to xl/. The shared strings are named strings.xml, so they are found only by following
// the relationship.
const std::string kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId8\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>"
    "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"strings.xml\"/>"
    "</Relationships>";

// Indexes run from 0 to 3. Entry 2 joins its two runs into "Rich text" and must leave out the
// phonetic x in rPh; entry 3 repeats entry 1, which gives the tests a duplicate header name.
const std::string kStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<si><t>Pass</t></si><si><t>Profit</t></si><si><r><t>Rich </t></r><r><t>text</t></r><rPh><t>x</t></rPh></si>"
    "<si><t>Profit</t></si></sst>";

std::string sheet(const std::string& rows) {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
           "</sheetData></worksheet>";
}

// The caller's rows go into sheet2.xml, the sheet the workbook lists first. sheet1.xml holds a
// decoy, so a reader that picks by file name instead of by relationship returns "wrong sheet".
std::string book(const std::string& first_sheet_rows) {
    return make_zip({{"_rels/.rels", kRootRels},
                     {"xl/workbook.xml", kWorkbook},
                     {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                     {"xl/strings.xml", kStrings},
                     {"xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong sheet</t></is></c></row>")},
                     {"xl/worksheets/sheet2.xml", sheet(first_sheet_rows)}});
}

TEST(ReadWorkbook, FirstListedSheetWithTypedCells) {
    std::string rows =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"inlineStr\"><is><t>Note</t></is></c><c r=\"D1\"><v>7</v></c><c r=\"E1\" t=\"s\"><v>3</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>10.25</v></c><c r=\"C2\" t=\"s\"><v>2</v></c>"
        "<c r=\"D2\" t=\"b\"><v>1</v></c><c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c></row>"
        "<row r=\"3\"/>"
        "<row r=\"5\"><c r=\"B5\"><v>-2.5E-3</v></c><c r=\"D5\" t=\"b\"><v>0</v></c><c r=\"E5\" t=\"str\"><f>A1</f><v>ok</v></c></row>";
    // The upper-case extension must be accepted just like .xlsx.
    ExportTable t = _read_any(book(rows), "Results.XLSX");
    // E1 points at shared string 3, a second "Profit", so it becomes "Profit.1". The numeric
    // header 7 is named "7", not "7.0".
    EXPECT_EQ(t.names, (Names{"Pass", "Profit", "Note", "7", "Profit.1"}));
    // The blank row 3 and the absent row 4 leave no trace, so sheet row 5 is the second data row.
    // An error cell is kept as its text, and a formula cell yields its stored value rather than
    // the formula.
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:10.25", "t:Rich text", "b:1", "t:#DIV/0!"},
                                {"-", "n:-0.0025", "-", "b:0", "t:ok"}}));
}

TEST(ReadWorkbook, CellsWithoutReferencesFollowEachOther) {
    ExportTable t = _read_any(book("<row><c t=\"inlineStr\"><is><t>a</t></is></c><c t=\"inlineStr\"><is><t>b</t></is></c></row>"
                                   "<row><c><v>1</v></c><c><v>2</v></c></row>"),
                              "x.xlsm");
    EXPECT_EQ(t.names, (Names{"a", "b"}));
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:2.0"}}));
}

// The header has only B1, but the data reaches A and C, so the table is three wide. Generated
// names use the zero-based column index: A becomes "Unnamed: 0" and C becomes "Unnamed: 2".
TEST(ReadWorkbook, GapsInTheHeaderGetGeneratedNames) {
    ExportTable t = _read_any(book("<row><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row>"
                                   "<row><c r=\"A2\"><v>1</v></c><c r=\"C2\"><v>3</v></c></row>"),
                              "x.xlsx");
    EXPECT_EQ(t.names, (Names{"Unnamed: 0", "b", "Unnamed: 2"}));
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "-", "n:3.0"}}));
}

// The id x resolves to nothing because the archive has no .rels parts, so the rows must come from
// xl/worksheets/sheet1.xml by its conventional path.
TEST(ReadWorkbook, WithoutRelationshipsFallsBackToTheUsualParts) {
    std::string z = make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"a\" r:id=\"x\" xmlns:r=\"r\"/></sheets></workbook>"},
                              {"xl/worksheets/sheet1.xml", sheet("<row><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row><row><c r=\"A2\"><v>5</v></c></row>")}});
    ExportTable t = _read_any(z, "x.xlsx");
    EXPECT_EQ(t.names, (Names{"h"}));
    EXPECT_EQ(rows_of(t), (Rows{{"n:5.0"}}));
}

// The name becomes the test's suffix and must be unique in the suite; part is a fragment that the
// failure message must contain.
struct FailCase {
    std::string name;
    std::string bytes;
    std::string part;
};

class ReadWorkbookFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ReadWorkbookFails, WithAClearMessage) {
    try {
        _read_any(GetParam().bytes, "x.xls");
        // FAIL() records the failure and returns, so it is not caught below. An exception of
        // another type passes the handler and fails the test as well.
        FAIL() << "no failure";
    } catch (const ReadFailure& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().part), std::string::npos) << e.what();
    }
}

// A zip keeps its central directory at the end, so cutting the archive in half removes the index
// of its entries.
std::string truncated_book() {
    std::string b = book("<row><c r=\"A1\"><v>1</v></c></row>");
    return b.substr(0, b.size() / 2);
}

// The cases go from bytes that are no zip at all to sound archives with bad content. In
// malformed_sheet the cell is still open when the row closes; bad_shared_string asks for index 99
// in a table of four strings; empty_sheet resolves every part but finds no rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWorkbookFails,
    ::testing::Values(
        FailCase{"legacy_xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
                 "save it as .xlsx or CSV"},
        FailCase{"empty", "", "not a readable .xlsx"},
        FailCase{"csv_named_xlsx", "a,b\n1,2\n", "not a readable .xlsx"},
        FailCase{"truncated", truncated_book(), "not a readable .xlsx"},
        FailCase{"zip_without_workbook", make_zip({{"hello.txt", "hi"}}), "not a readable .xlsx"},
        FailCase{"malformed_sheet", book("<row><c><v>1</v></row>"), "not well-formed"},
        FailCase{"bad_shared_string", book("<row><c t=\"s\"><v>99</v></c></row>"), "shared string"},
        FailCase{"empty_sheet", book(""), "empty"}),
    [](const auto& tc) { return tc.param.name; });

TEST(ReadWorkbook, PartPastTheSizeBoundIsRefused) {
    // A sheet of 4 MB of padding compresses to a few kilobytes.
    std::string rows = "<row><c r=\"A1\"><v>1</v></c></row>" + std::string(4 << 20, ' ');
    std::string z = book(rows);
    // Keeps the test meaningful: the archive itself is far below the 1 MiB bound set next, so a
    // refusal can only come from the decompressed size.
    ASSERT_LT(z.size(), 64u << 10);
    WorkbookOptions small;
    small.max_part_bytes = 1 << 20;
    try {
        read_workbook(z, small);
        FAIL() << "no failure";
    } catch (const ReadFailure& e) {
        EXPECT_NE(std::string(e.what()).find("decompresses to more than"), std::string::npos) << e.what();
    }
    // The same bytes read fine under an 8 MiB bound, which shows that the limit caused the
    // refusal. The single row becomes the header, hence the one name "1".
    WorkbookOptions large;
    large.max_part_bytes = 8 << 20;
    EXPECT_EQ(read_workbook(z, large).names, (Names{"1"}));
}

TEST(ReadWorkbook, StoredPartsAreReadAndBoundedToo) {
    const std::string sheet_xml = sheet("<row><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>"
                                        "<row><c r=\"A2\"><v>2.5</v></c></row>");
    std::string z = make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet r:id=\"x\" xmlns:r=\"r\"/></sheets></workbook>"},
                              {"xl/worksheets/sheet1.xml", sheet_xml}},
                             false);
    ExportTable t = read_workbook(z);
    EXPECT_EQ(t.names, (Names{"h"}));
    EXPECT_EQ(rows_of(t), (Rows{{"n:2.5"}}));
    WorkbookOptions tiny;
    // One byte less than the worksheet needs. The workbook part is much shorter and still fits, so
    // it is the stored worksheet that breaks the bound.
    tiny.max_part_bytes = sheet_xml.size() - 1;
    EXPECT_THROW(read_workbook(z, tiny), ReadFailure);
}

TEST(ReadWorkbook, CorruptedCompressedDataIsAFailure) {
    std::string rows;
    // 299 rows with differing values make the compressed stream long enough to contain the whole
    // damaged range.
    for (int i = 1; i < 300; ++i) rows += "<row><c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i * 7) + "</v></c></row>";
    std::string z = book(rows);
    // Flip bytes in the middle of the archive, inside the compressed worksheet.
    std::size_t at = z.find("xl/worksheets/sheet2.xml");
    ASSERT_NE(at, std::string::npos);
    // The entry name takes 24 bytes, so the damage starts 36 bytes after it and covers 30 bytes.
    // XOR with a nonzero value is sure to change each of them.
    for (std::size_t k = at + 60; k < at + 90 && k < z.size(); ++k) z[k] = static_cast<char>(z[k] ^ 0x5A);
    EXPECT_THROW(_read_any(z, "x.xlsx"), ReadFailure);
}

// Overwrites a 32-bit little-endian field of the central-directory record of `entry`.
void patch_central_field(std::string& zip, const std::string& entry, std::size_t offset, std::uint32_t value) {
    // Finds the record by its signature, then checks the entry name, which follows 46 bytes of
    // fixed fields. Other entries' records are skipped by searching on from the next signature.
    std::size_t at = zip.find("PK\x01\x02" + std::string(), 0);
    while (at != std::string::npos && zip.compare(at + 46, entry.size(), entry) != 0) at = zip.find("PK\x01\x02", at + 4);
    // A fatal assertion in a helper leaves only the helper; the calling test goes on with the
    // unpatched archive.
    ASSERT_NE(at, std::string::npos);
    for (int k = 0; k < 4; ++k) zip[at + offset + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

TEST(ReadWorkbook, LyingPartSizesAreFailuresNotAllocations) {
    const std::string part = "xl/worksheets/sheet2.xml";
    for (auto [offset, value] : {std::pair<std::size_t, std::uint32_t>{20, 0xFFFFFF00u},   // compressed size
                                 std::pair<std::size_t, std::uint32_t>{24, 900u << 20}}) {  // uncompressed size
        // A fresh archive for each pass, so that just one size field is false at a time while the
        // real sheet stays tiny.
        std::string z = book("<row><c r=\"A1\"><v>1</v></c></row>");
        patch_central_field(z, part, offset, value);
        EXPECT_THROW(_read_any(z, "x.xlsx"), ReadFailure) << offset;
    }
}

// XFD is column 16384 (24*676 + 6*26 + 4). The 198 data rows hold one value each, yet a full grid
// would need 198 * 16384 = 3,244,032 cells, so the reader must refuse instead of filling it.
TEST(ReadWorkbook, FarAwayCellReferenceIsRefused) {
    std::string rows = "<row><c r=\"A1\"><v>1</v></c></row>";
    for (int i = 2; i < 200; ++i) rows += "<row><c r=\"XFD" + std::to_string(i) + "\"><v>1</v></c></row>";
    EXPECT_THROW(_read_any(book(rows), "x.xlsx"), ReadFailure);
}

}  // namespace
}  // namespace hv::ingest

namespace hv::ingest {
namespace {

using namespace hv::core;

// A sheet read in chunks of many sizes, in one pass or in pieces on threads: every cell must
// land where one pass over the whole sheet puts it, whichever construct a chunk's edge cuts. Rows: A = i, B = "s<i>" every third row, C = a boolean every fifth,
// one wider row, and blank rows; optional comments that hold row markup, which cuts must not
// trust.
std::string big_sheet(int rows, bool comments) {
    // The dimension claims a single cell although the data reaches column E, so a reader that
    // trusted it would lose columns. B1 is left out to force a generated name.
    std::string s = "<worksheet xmlns=\"m\"><dimension ref=\"A1\"/><sheetData>"
                    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>id</t></is></c>"
                    "<c r=\"C1\" t=\"inlineStr\"><is><t>flag</t></is></c></row>";
    for (int i = 1; i <= rows; ++i) {
        std::string r = std::to_string(i + 1);
        // The blank row carries the same number as the full row after it and must not add a row to
        // the table.
        if (i % 1000 == 0) s += "<row r=\"" + r + "\"/>";
        if (comments && i % 97 == 0) s += "<!-- <row r=\"9\"><c><v>1</v></c></row> -->";
        s += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(i) + "</v></c>";
        if (i % 3 == 0) s += "<c r=\"B" + r + "\" t=\"inlineStr\"><is><t>s" + std::to_string(i) + "</t></is></c>";
        if (i % 5 == 0) s += "<c r=\"C" + r + "\" t=\"b\"><v>" + std::to_string(i % 2) + "</v></c>";
        // The only cell beyond column C. Chunks without this row see at most three columns, yet
        // the joined table must be five wide throughout, with column D empty.
        if (i == rows / 2) s += "<c r=\"E" + r + "\"><v>-1</v></c>";
        s += "</row>";
    }
    return s + "</sheetData></worksheet>";
}

// Recomputes each expected cell from i instead of comparing two reads, so an error shared by all
// chunk sizes still shows. For i = 15 the row is n:15.0, t:s15, b:1, and two missing cells; for i
// = 10 it is n:10.0, missing, b:0, and two missing.
void check_big(const ExportTable& t, int rows) {
    ASSERT_EQ(t.names, (std::vector<std::string>{"id", "Unnamed: 1", "flag", "Unnamed: 3", "Unnamed: 4"}));
    ASSERT_EQ(t.rows(), static_cast<std::size_t>(rows));
    for (int i = 1; i <= rows; ++i) {
        std::size_t r = static_cast<std::size_t>(i - 1);
        ASSERT_EQ(testing::cell(t, 0, r), "n:" + shortest(i)) << i;
        ASSERT_EQ(testing::cell(t, 1, r), i % 3 == 0 ? "t:s" + std::to_string(i) : "-") << i;
        ASSERT_EQ(testing::cell(t, 2, r), i % 5 == 0 ? (i % 2 ? "b:1" : "b:0") : "-") << i;
        ASSERT_EQ(testing::cell(t, 3, r), "-") << i;
        ASSERT_EQ(testing::cell(t, 4, r), i == rows / 2 ? "n:-1.0" : "-") << i;
    }
}

WorkbookOptions small_pieces() {
    WorkbookOptions o;
    o.chunk_bytes = 16 << 10;
    return o;
}

TEST(ReadWorkbook, LargeSheetReadInChunksMatchesOnePass) {
    const int rows = 12000;
    for (bool comments : {false, true}) {
        std::string z = make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet r:id=\"x\" xmlns:r=\"r\"/></sheets></workbook>"},
                                  {"xl/worksheets/sheet1.xml", big_sheet(rows, comments)}});
        for (unsigned threads : {1u, 4u}) {
            // 64 bytes is shorter than many rows, so edges fall inside tags and values; 1 << 40
            // exceeds the sheet, which makes it a single chunk. With both thread counts and both
            // sheets that is 16 reads against the same expectation.
            for (std::size_t chunk : {std::size_t{64}, std::size_t{1000}, std::size_t{16} << 10, std::size_t{1} << 40}) {
                WorkbookOptions o;
                o.chunk_bytes = chunk;
                o.threads = threads;
                check_big(read_workbook(z, o), rows);
            }
        }
    }
}

TEST(ReadWorkbook, LargeSheetDamagedInTheMiddleFails) {
    std::string sheet_xml = big_sheet(12000, false);
    std::size_t mid = sheet_xml.find("<row r=\"6000\">");
    ASSERT_NE(mid, std::string::npos);
    // 14 is the length of the opening tag being replaced. The markup on either side stays intact,
    // so the error found in one middle piece has to reach the caller instead of being lost when
    // the pieces are joined.
    sheet_xml.replace(mid, 14, "<row r=\"6000\"><c>");  // an unclosed cell
    std::string z = make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet r:id=\"x\" xmlns:r=\"r\"/></sheets></workbook>"},
                              {"xl/worksheets/sheet1.xml", sheet_xml}});
    try {
        read_workbook(z, small_pieces());
        FAIL() << "no failure";
    } catch (const ReadFailure& e) {
        EXPECT_NE(std::string(e.what()).find("not well-formed"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace hv::ingest

namespace hv::ingest {
namespace {

// make_workbook takes a plain function pointer with one argument, so each byte-order-mark choice
// needs its own wrapper.
std::string utf16_with_bom(std::string_view xml) { return testing::utf16le(xml, true); }
std::string utf16_without_bom(std::string_view xml) { return testing::utf16le(xml, false); }

TEST(ReadWorkbook, EverySheetWithItsNameAndPartsInUtf16) {
    const std::vector<testing::SheetCells> sheets = {
        {"Passes", {{"Pass", "Profit"}, {"1", "12.5"}, {"2", "-3"}}},
        {"Свойства", {{"name", "value"}, {"Символ", "EURUSD"}}},
    };
    using Encode = std::string (*)(std::string_view);
    // The null encoder stores the parts as UTF-8 although make_workbook declares UTF-16 in each
    // worksheet, so the reader must go by the bytes and not by the declaration. In the last pass
    // there is no byte-order mark to reveal the encoding either.
    for (Encode encode : {Encode{nullptr}, Encode{utf16_with_bom}, Encode{utf16_without_bom}}) {
        const std::string book = testing::make_workbook(sheets, encode);
        const auto grids = read_all_grids(book, "report.xlsx");
        ASSERT_EQ(grids.size(), 2u);
        EXPECT_EQ(grids[0].name, "Passes");
        EXPECT_EQ(grids[1].name, "Свойства");
        EXPECT_EQ(rows_of(grids[0].table), (Rows{{"n:1.0", "n:12.5"}, {"n:2.0", "n:-3.0"}}));
        EXPECT_EQ(rows_of(grids[1].table), (Rows{{"t:Символ", "t:EURUSD"}}));
        // An optimisation export whose parts are UTF-16 reads as well: its first sheet.
        const ExportTable first = read_workbook(book);
        EXPECT_EQ(first.names, (Names{"Pass", "Profit"}));
        EXPECT_EQ(rows_of(first), rows_of(grids[0].table));
    }
}

}  // namespace
}  // namespace hv::ingest
