/*
 * Small SpreadsheetML documents are built as strings, read into an ExportTable, and compared by
 * column names and by cells turned into strings, where "t:" marks a text and "-" a missing cell.
 * Tables of cases cover one rule of the format at a time, and malformed input is checked through
 * the message of the ReadFailure it throws. The later tests generate large documents and read them
 * through read_spreadsheetml_in_pieces, with one huge piece size as the reference and a small one
 * to force cuts. Both sizes must give the same table or the same failure.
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

using testing::rows_of;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// The rows go in unescaped, so a case can pass broken markup, an empty table or entity references
// on purpose. The ss prefix is bound here because cells built by the helpers use ss:Type and
// ss:Index.
std::string workbook(const std::string& rows) {
    return "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
           "<Worksheet ss:Name=\"S\"><Table>" + rows + "</Table></Worksheet></Workbook>";
}

// Each entry is complete markup rather than a value, which lets a case mix data() cells with
// "<Cell/>", an indexed cell or an element that is no cell at all.
std::string row(const std::vector<std::string>& cells) {
    std::string r = "<Row>";
    for (const auto& c : cells) r += c;
    return r + "</Row>";
}

// The value is not escaped: a caller wanting an ampersand in the text writes "&amp;", and the
// expected side then holds the decoded character.
std::string data(const std::string& v) {
    return "<Cell><Data ss:Type=\"String\">" + v + "</Data></Cell>";
}

// The cases fill this by position, so the field order matters. The first Row of the document
// becomes `names`, and `rows` lists only what follows it; a header-only document therefore expects
// {}.
struct SsCase {
    // Becomes the suffix of the generated test's name, so it must be unique within its list and
    // use only letters, digits and underscores.
    std::string name;
    std::string xml;
    Names names;
    Rows rows;
};

// Parameterized tests register as Cases/ReadSpreadsheetML, so the plain TESTs below can use the
// same suite name without clashing with this fixture class.
class ReadSpreadsheetML : public ::testing::TestWithParam<SsCase> {};

TEST_P(ReadSpreadsheetML, Reads) {
    const auto& c = GetParam();
    ExportTable t = _read_spreadsheetml(c.xml);
    EXPECT_EQ(t.names, c.names);
    EXPECT_EQ(rows_of(t), c.rows);
}

// ss:Index counts from one: after "1" in column 0, Index 5 puts the next cell in column 4 and
// leaves columns 1 to 3 as "-". An index that would step back, or is not whole, is ignored and the
// cell takes the next free column. Made-up names count from zero, so a missing third header cell
// is "col2". A nested Row becomes a row of its own, placed after the outer one because its start
// tag comes later, while the outer row goes on collecting cells: 1 and 3, then 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSpreadsheetML,
    ::testing::Values(
        SsCase{"texts_only", workbook(row({data("Pass"), data("Profit")}) + row({data("1"), data("10.5")})),
               {"Pass", "Profit"}, {{"t:1", "t:10.5"}}},
        SsCase{"index_skips_forward",
               workbook(row({data("a"), data("b"), data("c"), data("d"), data("e")}) +
                        row({data("1"), "<Cell ss:Index=\"5\"><Data>2</Data></Cell>"})),
               {"a", "b", "c", "d", "e"}, {{"t:1", "-", "-", "-", "t:2"}}},
        SsCase{"index_backwards_ignored",
               workbook(row({data("a"), data("b"), data("c")}) +
                        row({data("1"), data("2"), "<Cell ss:Index=\"1\"><Data>3</Data></Cell>"})),
               {"a", "b", "c"}, {{"t:1", "t:2", "t:3"}}},
        SsCase{"index_not_whole_ignored",
               workbook(row({data("a"), data("b")}) +
                        row({data("1"), "<Cell ss:Index=\"4.5\"><Data>2</Data></Cell>"})),
               {"a", "b"}, {{"t:1", "t:2"}}},
        SsCase{"last_index_attribute_counts",
               "<Workbook xmlns:ss=\"s\" xmlns:x=\"t\"><Table><Row><Cell><Data>a</Data></Cell>"
               "<Cell><Data>b</Data></Cell><Cell><Data>c</Data></Cell></Row>"
               "<Row><Cell ss:Index=\"2\" x:Index=\"3\"><Data>v</Data></Cell></Row></Table></Workbook>",
               {"a", "b", "c"}, {{"-", "-", "t:v"}}},
        SsCase{"missing_header_cell_named_by_position",
               workbook(row({data("a"), data("b"), "<Cell/>", data("d")}) + row({data("1")})),
               {"a", "b", "col2", "d"}, {{"t:1", "-", "-", "-"}}},
        SsCase{"wider_data_row_names_extra_columns",
               workbook(row({data("a")}) + row({data("1"), data("2")})), {"a", "col1"},
               {{"t:1", "t:2"}}},
        SsCase{"repeated_names_stay", workbook(row({data("x"), data("x")}) + row({data("1"), data("2")})),
               {"x", "x"}, {{"t:1", "t:2"}}},
        SsCase{"text_before_child_element_only",
               workbook(row({data("a"), data("b")}) +
                        row({"<Cell><Data>12<Font>3</Font>4</Data></Cell>", "<Cell><Data><B>x</B></Data></Cell>"})),
               {"a", "b"}, {{"t:12", "-"}}},
        SsCase{"only_first_data_child", workbook(row({data("a")}) + row({"<Cell><Data>1</Data><Data>2</Data></Cell>"})),
               {"a"}, {{"t:1"}}},
        SsCase{"non_cell_children_skipped",
               workbook(row({data("a"), data("b")}) + row({"<Note>z</Note>", data("1"), data("2")})),
               {"a", "b"}, {{"t:1", "t:2"}}},
        SsCase{"header_only", workbook(row({data("a"), data("b")})), {"a", "b"}, {}},
        SsCase{"no_namespace_any_case",
               "<workbook><TABLE><row><cell><data>h</data></cell></row><ROW><Cell><Data>v</Data></Cell></ROW></TABLE></workbook>",
               {"h"}, {{"t:v"}}},
        SsCase{"rows_outside_first_table_ignored",
               "<W><Table><Row><Cell><Data>h</Data></Cell></Row></Table>"
               "<Table><Row><Cell><Data>other</Data></Cell></Row></Table></W>",
               {"h"}, {}},
        SsCase{"no_table_uses_whole_document",
               "<W><Row><Cell><Data>h</Data></Cell></Row><X><Row><Cell><Data>1</Data></Cell></Row></X></W>",
               {"h"}, {{"t:1"}}},
        SsCase{"entities_decoded", workbook(row({data("a &amp; b")}) + row({data("&lt;1&#x41;")})),
               {"a & b"}, {{"t:<1A"}}},
        SsCase{"nested_rows_in_start_tag_order",
               "<W><Table><Row><Cell><Data>a</Data></Cell><Cell><Data>b</Data></Cell></Row>"
               "<Row><Cell><Data>1</Data></Cell><Row><Cell><Data>2</Data></Cell></Row>"
               "<Cell><Data>3</Data></Cell></Row></Table></W>",
               {"a", "b"}, {{"t:1", "t:3"}, {"t:2", "-"}}},
        SsCase{"cdata_comments_and_self_closing",
               "<?xml version=\"1.0\"?><!-- c --><W><Table><Row><Cell><Data><![CDATA[x<y]]></Data></Cell>"
               "<Cell/><Cell><Data>a<!-- c -->b</Data></Cell></Row></Table></W><!-- after -->",
               {"x<y", "col1", "ab"}, {}},
        SsCase{"whitespace_data_kept", workbook(row({data("a")}) + row({data(" ")})), {"a"}, {{"t: "}}}),
    [](const auto& tc) { return tc.param.name; });

struct SsFail {
    std::string name;
    std::string xml;
    std::string message;  // exact, or a part of it when `exact` is false
    bool exact;
};

class ReadSpreadsheetMLFails : public ::testing::TestWithParam<SsFail> {};

TEST_P(ReadSpreadsheetMLFails, WithItsMessage) {
    try {
        _read_spreadsheetml(GetParam().xml);
        // Reached only when the read returns normally. FAIL records the failure and leaves the
        // test; an exception of another type is not caught here and fails the test through the
        // framework.
        FAIL() << "no failure";
    } catch (const ReadFailure& e) {
        // Full equality is kept for the messages spelled out whole in the list; the others match
        // on a fragment, with the full text printed when it is absent.
        if (GetParam().exact) EXPECT_EQ(std::string(e.what()), GetParam().message);
        else EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// The "binary" case passes its length, 5, because the literal starts with a zero byte and would
// otherwise give an empty string, which is already the "empty" case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSpreadsheetMLFails,
    ::testing::Values(
        SsFail{"no_rows", workbook(""),
               "No rows found in this XML \xE2\x80\x94 is it a MetaTrader optimization export?", true},
        SsFail{"rows_without_cells", workbook("<Row/><Row></Row>"), "The XML contained no data rows.", true},
        SsFail{"malformed", "<Workbook><Table><Row></Table>", "not well-formed", false},
        SsFail{"empty", "", "not well-formed", false},
        SsFail{"unclosed_root", "<Workbook><Table><Row/></Table>", "not closed", false},
        SsFail{"text_outside_root", "junk<Workbook/>", "outside the root", false},
        SsFail{"second_root", "<a><Row/></a><b/>", "second root", false},
        SsFail{"unquoted_attribute", "<a x=1><Row/></a>", "quoted attribute", false},
        SsFail{"lt_in_attribute", "<a x=\"<\"><Row/></a>", "inside an attribute", false},
        SsFail{"unclosed_comment", "<a><Row/><!-- x</a>", "comment is not closed", false},
        SsFail{"unclosed_cdata", "<a><Row><Cell><Data><![CDATA[x</Data></Cell></Row></a>", "CDATA", false},
        SsFail{"index_padding_on_every_row",
               workbook(row({data("a")}) + [] {
                   // About 55 bytes of markup per row claim 30000 columns, so some 11 KB of rows
                   // ask for 200 x 30000 = 6,000,000 cells. The huge_index case reaches the same
                   // message with a single cell.
                   std::string rows;
                   for (int i = 0; i < 200; ++i) rows += row({"<Cell ss:Index=\"30000\"><Data>1</Data></Cell>"});
                   return rows;
               }()),
               "larger than the file", false},
        SsFail{"binary", std::string("\x00\x01\x02\xFF<", 5), "not well-formed", false},
        SsFail{"huge_index", workbook(row({data("a")}) + row({"<Cell ss:Index=\"999999999999\"><Data>1</Data></Cell>"})),
               "larger than the file", false}),
    [](const auto& tc) { return tc.param.name; });

// The internal entity would grow to ten copies of another and the external one names a local file.
// Both references must come back as the literal characters typed in the cell.
TEST(ReadSpreadsheetML, DoctypeEntitiesAreNotExpanded) {
    std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
        "<Workbook><Table><Row><Cell><Data>h</Data></Cell></Row>"
        "<Row><Cell><Data>&lol2;&ext;</Data></Cell></Row></Table></Workbook>";
    ExportTable t = _read_spreadsheetml(xml);
    // Stops the test here if the row is absent, since the next check reads row 0.
    ASSERT_EQ(t.rows(), 1u);
    EXPECT_EQ(testing::cell(t, 0, 0), "t:&lol2;&ext;");
}

TEST(ReadSpreadsheetML, ReadsUtf16Documents) {
    std::string ascii = "<Workbook><Table><Row><Cell><Data>h</Data></Cell></Row>"
                        "<Row><Cell><Data>v</Data></Cell></Row></Table></Workbook>";
    // FF FE is the little-endian UTF-16 byte order mark. The text has no XML declaration, so
    // nothing else in it names the encoding.
    std::string bytes = "\xFF\xFE";
    for (char ch : ascii) {
        bytes.push_back(ch);
        // The high byte follows the low one in little-endian order, and it is zero because the
        // source text is pure ASCII.
        bytes.push_back('\0');
    }
    ExportTable t = _read_spreadsheetml(bytes);
    EXPECT_EQ(t.names, (Names{"h"}));
    EXPECT_EQ(rows_of(t), (Rows{{"t:v"}}));
}

// Cells of every kind over many rows: values kept where they are in the document, decoded ones,
// long ones, missing ones, a column missing for long stretches (the last rows too), columns
// that first appear far down. Each cell must come back with its own text.
TEST(ReadSpreadsheetML, EveryCellKeepsItsTextOverManyRows) {
    std::string rows = row({data("A"), data("B"), data("C")});
    Rows expected;
    for (int i = 0; i < 700; ++i) {
        const std::string n = std::to_string(i);
        std::vector<std::string> cells, want;
        // Adds the markup and its expected text together, so the two lists cannot drift apart in
        // length or order.
        auto put = [&](const std::string& cell, const std::string& text) {
            cells.push_back(cell);
            want.push_back(text);
        };
        put(data(n), "t:" + n);
        if (i % 5 == 0) put(data("x&amp;" + n), "t:x&" + n);
        else if (i % 5 == 1) put("<Cell/>", "-");
        else if (i % 5 == 2) put(data("a long text of more than sixteen bytes " + n), "t:a long text of more than sixteen bytes " + n);
        else put(data(n + ".5"), "t:" + n + ".5");
        // The third column is missing in rows 60 to 199 and again from 600 to the end. An explicit
        // "<Cell/>" holds its place; leaving the cell out would shift the later ones left.
        if ((i >= 60 && i < 200) || i >= 600) put("<Cell/>", "-");
        else put(data("c" + n), "t:c" + n);
        // Rows before 150 have three cells, those up to 399 have four and the rest five, so col3
        // and col4 first appear well below the header.
        if (i >= 150) put(data("&lt;" + n), "t:<" + n);
        if (i >= 400) put(data("e" + n), "t:e" + n);
        rows += row(cells) + "\n";
        expected.push_back(want);
    }
    // Pads the short early rows, since a column found late still has a missing cell in each row
    // above it.
    for (auto& r : expected) r.resize(5, "-");
    const std::string doc = workbook(rows);
    // The first size exceeds the document, so it is read as one piece; 4096 cuts it many times.
    // Both values of the flag must give the same table.
    for (const std::size_t piece : {std::size_t{1} << 40, std::size_t{4096}})
        for (const bool plain : {true, false}) {
            const ExportTable t = read_spreadsheetml_in_pieces(doc, piece, plain);
            EXPECT_EQ(t.names, (Names{"A", "B", "C", "col3", "col4"})) << piece << " " << plain;
            EXPECT_EQ(rows_of(t), expected) << piece << " " << plain;
            // A column's text places are per row once it has any text.
            for (const Column& c : t.columns) {
                // The vector is either empty or holds an entry for each row, missing cells
                // included, so it can be indexed by row number.
                EXPECT_EQ(c.text_start.size(), c.text_start.empty() ? 0 : t.rows());
                EXPECT_EQ(c.text_size.size(), c.text_start.size());
            }
        }
}

}  // namespace
}  // namespace hv::ingest

namespace hv::ingest {
namespace {

using namespace hv::core;

// Documents big enough to be read in pieces: the pieces must give exactly the one-pass table,
// including where a cut cannot be trusted and the reader falls back.
std::string medium_document(const std::string& variant) {
    // The empty second header cell leaves that column to be named by its position.
    std::string rows = row({data("Pass"), "<Cell/>", data("Profit"), data("Note")});
    for (int i = 1; i <= 1500; ++i) {
        std::string n = std::to_string(i);
        // Row markup inside a comment looks like a place to cut but must add no row.
        if (variant == "comments" && i % 50 == 0) rows += "<!-- <Row><Cell><Data>x</Data></Cell></Row> -->";
        // This outer row opens before row 700 and closes after row 703, so four rows lie inside it
        // and the table gains one row.
        if (variant == "nested" && i == 700) rows += "<Row><Cell><Data>outer</Data></Cell>";
        // The parentheses switch off argument-dependent lookup. For a non-const std::string, plain
        // data(n) would prefer std::data, which returns a pointer to the characters instead of the
        // cell markup.
        std::string r = "<Row>" + (data)(n);
        // Here the value jumps to the fourth column and leaves the second and third missing.
        if (i % 7 == 0) r += "<Cell ss:Index=\"4\"><Data>" + n + "</Data></Cell>";
        else r += (data)(n + ".5");
        // 900 is not a multiple of 7, so the row already has two cells; these three make five, one
        // more than the header, and a new column starts in mid-document.
        if (i == 900) r += (data)("a") + (data)("b") + (data)("wide");
        r += "</Row>\n";
        rows += r;
        if (variant == "nested" && i == 703) rows += "</Row>";
    }
    std::string doc = workbook(rows);
    if (variant == "second_table")
        doc.insert(doc.rfind("</Workbook>"), "<Worksheet><Table><Row><Cell><Data>other</Data></Cell></Row></Table></Worksheet>");
    // Renames one start tag so that its "</Row>" no longer matches. The search text must follow
    // the exact markup of data(): if it is not found, replace throws std::out_of_range.
    if (variant == "damaged") doc.replace(doc.find("<Row><Cell><Data ss:Type=\"String\">800<"), 5, "<Rox>");
    return doc;
}

// Rows wider than the sink gathers at once: every cell still lands in its own column and row.
TEST(ReadSpreadsheetML, WideRowsKeepEveryCell) {
    const int width = 2500;
    std::string rows;
    Rows expected;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::string> cells, want;
        // Odd rows are three cells short, 2497 instead of 2500, so row ends are padded as well.
        // The full-width row 0 sets the table's width.
        for (int j = 0; j < width - 3 * (i % 2); ++j) {
            const std::string v = std::to_string(i) + "_" + std::to_string(j);
            cells.push_back((i + j) % 7 == 0 ? "<Cell/>" : data(v));
            want.push_back((i + j) % 7 == 0 ? "-" : "t:" + v);
        }
        want.resize(width, "-");
        rows += row(cells);
        // Row 0 is the header and is left out, giving seven expected rows.
        if (i > 0) expected.push_back(want);
    }
    const ExportTable t = read_spreadsheetml_in_pieces(workbook(rows), std::size_t{1} << 40);
    ASSERT_EQ(t.width(), static_cast<std::size_t>(width));
    EXPECT_EQ(rows_of(t), expected);
}

TEST(ReadSpreadsheetML, PiecesGiveTheOnePassTable) {
    for (const std::string variant : {"plain", "comments", "nested", "second_table", "damaged"}) {
        const std::string doc = medium_document(variant);
        // Guarantees more than eight times the 2048-byte piece size, so the second read really has
        // cuts to make.
        ASSERT_GT(doc.size(), 16u << 10) << variant;
        std::string one, pieces;
        ExportTable a, b;
        // Each read has its own try block, so a failure in the first does not skip the second. A
        // failed read leaves its table default-constructed, and the comparisons below still run.
        try {
            a = read_spreadsheetml_in_pieces(doc, std::size_t{1} << 40);
        } catch (const ReadFailure& e) {
            one = e.what();
        }
        try {
            b = read_spreadsheetml_in_pieces(doc, 2048);
        } catch (const ReadFailure& e) {
            pieces = e.what();
        }
        EXPECT_EQ(one, pieces) << variant;
        EXPECT_EQ(a.names, b.names) << variant;
        EXPECT_EQ(rows_of(a), rows_of(b)) << variant;
        // Two reads that both wrongly succeeded would compare equal, so the damaged document must
        // also show a message. The nested one counts 1500 numbered rows plus the outer row.
        if (variant == "damaged") EXPECT_FALSE(one.empty());
        else EXPECT_EQ(a.rows(), variant == "nested" ? 1501u : 1500u) << variant;
    }
}

}  // namespace
}  // namespace hv::ingest
