// Cells written in the usual shapes are read straight from the bytes; everything else goes
// through the XML scanner's events (the HTML reader: tag by tag). Documents mixing the usual shapes with unusual ones
// (references, CDATA, other attribute orders, prefixes, white space, gaps, every value type,
// empty cells, malformed markup) must give the same table, or the same failure, both ways,
// whatever the chunks a worksheet is inflated in and the pieces it is read in.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"
#include "reader_fixtures.hpp"

namespace hv::ingest {
namespace {

using testing::make_zip;
using testing::rows_of;

// A table written out whole, or the failure's message.
std::string outcome(const std::function<ExportTable()>& read) {
    // Table and failure both become plain text, so a single EXPECT_EQ can compare any two reads.
    // Just ReadFailure is turned into text; another exception leaves the function and fails the
    // test.
    try {
        const ExportTable t = read();
        std::string out;
        // Each field is followed by a bar, even an empty one, so a row of "a" and an empty cell
        // gives "a||" and can't be confused with a row of "a" alone, which gives "a|".
        for (const auto& n : t.names) out += n + "|";
        out += "\n";
        for (const auto& row : rows_of(t)) {
            for (const auto& c : row) out += c + "|";
            out += "\n";
        }
        return out;
    } catch (const ReadFailure& e) {
        // The tests count failures by this prefix, so it must stay in step with their starts_with
        // checks.
        return std::string("failure: ") + e.what();
    }
}

// The list must not be empty: size() - 1 would wrap round to a huge upper bound.
std::string pick(std::mt19937& rng, const std::vector<std::string>& options) {
    return options[std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(rng)];
}

// Gives 0 to n - 1, so n must be at least 1.
int below(std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

// Mixes signs, fractions, an exponent and surrounding spaces, so that the direct path meets
// numbers that are not bare digits.
std::string number(std::mt19937& rng) {
    return pick(rng, {"1.5", "-12.25", "100", "0", "3e2", " 7 ", "1234567.125", "-0.001", "42"});
}

// ---------------------------------------------------------------- SpreadsheetML

// One cell of a SpreadsheetML row at 0-based position `col` (moved on by an index).
std::string spreadsheet_cell(std::mt19937& rng, int& col, bool allow_faults) {
    // Shapes 22 and 23 are the faults, so a bound of 22 keeps them out of reach while 24 lets them
    // in.
    const int shape = below(rng, allow_faults ? 24 : 22);
    const std::string v = number(rng);
    // After this step col is the 1-based number of the cell, which is how ss:Index counts.
    // Entering with 0 gives 1; if case 5 then adds 2, the cell says ss:Index="3", two columns stay
    // empty and the next cell is number 4.
    ++col;
    switch (shape) {
        case 0: case 1: case 2: case 3:
            return "<Cell><Data ss:Type=\"Number\">" + v + "</Data></Cell>";
        case 4: return "<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">x" + v + "</Data></Cell>";
        case 5: {
            // Adding 0 gives an index that merely repeats the place the cell would have had
            // anyway; 1 or 2 leaves a gap.
            col += below(rng, 3);
            return "<Cell ss:Index=\"" + std::to_string(col) + "\"><Data ss:Type=\"Number\">" + v + "</Data></Cell>";
        }
        case 6: {
            col += below(rng, 3);
            return "<Cell ss:StyleID='s1' ss:Index='" + std::to_string(col) + "'><Data ss:Type='Number'>" + v +
                   "</Data></Cell>";
        }
        case 7: return "<ss:Cell><ss:Data ss:Type=\"Number\">" + v + "</ss:Data></ss:Cell>";
        case 8: return "<Cell><Data ss:Type=\"String\">a&amp;b &#65;&lt;</Data></Cell>";
        case 9: return "<Cell><Data ss:Type=\"String\"><![CDATA[x<y & z]]></Data></Cell>";
        case 10: return "<Cell>\n  <Data ss:Type=\"Number\"> " + v + " </Data>\n </Cell>";
        case 11: return pick(rng, {"<Cell/>", "<Cell></Cell>", "<Cell><Data ss:Type=\"String\"></Data></Cell>",
                                   "<Cell ss:StyleID=\"s1\"/>", "<Cell><Data/></Cell>"});
        case 12: return "<Cell><Data ss:Type=\"String\">ab<Font>c</Font>d</Data></Cell>";
        case 13: return "<Cell><Data>1</Data><Data>2</Data></Cell>";
        case 14: return "<!-- between -->\r\n<Cell><Data ss:Type=\"Number\">" + v + "</Data></Cell>";
        case 15: return "<Cell ss:Index = \"" + std::to_string(col) + "\" ><Data ss:Type=\"Number\" >" + v + "</Data ></Cell >";
        case 16: return "<cell><data>" + v + "</data></cell>";
        case 17: return "<Cell><Data ss:Type=\"String\">line\r\nend\rx</Data></Cell>";
        // Points back to the first column once col is past 1, and col itself is not reset, so a
        // cell can land on a place already filled.
        case 18: return "<Cell ss:Index=\"1\"><Data ss:Type=\"Number\">" + v + "</Data></Cell>";
        // Writes the index as a character reference to a single digit, 48 being the code of '0'.
        // With col at 3 it is "&#51;", which reads as 3; with col at 12 it is "&#50;", which reads
        // as 2 and so points backwards.
        case 19: {
            col += 1;
            return "<Cell ss:Index=\"&#" + std::to_string(48 + col % 10) + ";\"><Data>" + v + "</Data></Cell>";
        }
        case 20: return "<Foo a=\"1\">bar</Foo><Cell><Comment><Data>note</Data></Comment><Data>" + v + "</Data></Cell>";
        case 21: return "<Cell><Data ss:Type=\"Number\">" + v + "</Data><!-- c --></Cell>";
        case 22: return "<Cell><Data ss:Type=\"Number\">" + v + "</Dat></Cell>";  // malformed
        default: return "<Cell ss:Index=\"900000000\"><Data>1</Data></Cell>";      // far beyond the budget
    }
}

// Builds a header row of six names, c0 to c5, then the random rows. A row has 1 to 7 cells besides
// its gaps, so it may be narrower or wider than the header.
std::string spreadsheet_document(std::mt19937& rng, int rows, bool allow_faults) {
    std::string doc =
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n<Worksheet ss:Name=\"R\">\n<Table>\n<Row>";
    for (int c = 0; c < 6; ++c) doc += "<Cell><Data ss:Type=\"String\">c" + std::to_string(c) + "</Data></Cell>";
    doc += "</Row>\n";
    for (int r = 0; r < rows; ++r) {
        // The last choice puts an empty row in front of the one being filled.
        doc += pick(rng, {"<Row>\n", "<Row ss:AutoFitHeight=\"0\">", "<ss:Row>", "<Row/>\n<Row>"});
        // Looks back at the start tag just picked, so that the end tag can match it. This has to
        // happen before any cell is appended.
        const bool prefixed = doc.ends_with("<ss:Row>");
        int col = 0;
        const int cells = 1 + below(rng, 7);
        // A fault needs the 1 in 40 draw here and then 2 shapes out of 24, about one cell in 480.
        // With some 320 cells in an average document, part of the documents that allow faults fail
        // and part still read. The operands of + may draw from rng in either order, so a seed need
        // not give the same text under every compiler; the comparisons don't depend on that, since
        // each document is built once and then read in several ways.
        for (int k = 0; k < cells; ++k) doc += spreadsheet_cell(rng, col, allow_faults && below(rng, 40) == 0) + pick(rng, {"\n", "", " "});
        doc += prefixed ? "</ss:Row>\n" : "</Row>\n";
    }
    doc += "</Table>\n</Worksheet>\n</Workbook>\n";
    return doc;
}

// The reference result comes from the event path with the document in one piece. Both paths must
// then reproduce it, in one piece and in pieces of 1024 bytes.
TEST(PlainCells, SpreadsheetCellsOfEveryShapeReadAsThroughTheEvents) {
    std::mt19937 rng(11);
    int failures = 0;
    for (int round = 0; round < 60; ++round) {
        // Every third round allows faults, 20 of the 60, which is why the bound of 30 failures
        // below still leaves room.
        const std::string doc = spreadsheet_document(rng, 20 + below(rng, 120), round % 3 == 2);
        // 1 << 40 is larger than any document made here, so it means a single piece; the shift
        // needs a 64-bit std::size_t.
        const std::string expected =
            outcome([&] { return read_spreadsheetml_in_pieces(doc, std::size_t{1} << 40, false); });
        failures += expected.starts_with("failure: ");
        for (std::size_t piece : {std::size_t{1} << 40, std::size_t{1024}}) {
            EXPECT_EQ(outcome([&] { return read_spreadsheetml_in_pieces(doc, piece, true); }), expected)
                << "round " << round << ", pieces of " << piece;
            EXPECT_EQ(outcome([&] { return read_spreadsheetml_in_pieces(doc, piece, false); }), expected)
                << "round " << round << ", pieces of " << piece;
        }
    }
    EXPECT_GT(failures, 0);   // the faults were met ...
    EXPECT_LT(failures, 30);  // ... and most documents read
}

// ---------------------------------------------------------------- workbook

const std::string kStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Alpha</t></si>"
    "<si><t>B&amp;b</t></si><si><r><t>ri</t></r><r><t>ch</t></r></si></sst>";

std::string letters(int col) {
    std::string out;
    // Letters count from 1 with no zero digit, hence the ++col first and the col - 1 in each step.
    // Column 0 gives "A" and 25 gives "Z"; 26 becomes 27, yields 'A', leaves 26 / 26 = 1, yields
    // another 'A' and ends as "AA".
    for (++col; col > 0; col = (col - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (col - 1) % 26));
    return out;
}

// One cell of a worksheet row, at 0-based column `col` of row `row` (1-based).
std::string sheet_cell(std::mt19937& rng, int col, int row, bool allow_faults) {
    // Column 2 of row 5 gives "C5".
    const std::string ref = letters(col) + std::to_string(row);
    const std::string v = number(rng);
    // Shapes 28 and 29 are the faults and need the larger bound.
    switch (below(rng, allow_faults ? 30 : 28)) {
        case 0: case 1: case 2: case 3: return "<c r=\"" + ref + "\"><v>" + v + "</v></c>";
        case 4: case 5: return "<c r=\"" + ref + "\" s=\"1\"><v>" + v + "</v></c>";
        // The index is 0 to 2, matching the three entries of kStrings; the last of them is split
        // into two runs, "ri" and "ch".
        case 6: return "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(below(rng, 3)) + "</v></c>";
        case 7: return "<c t=\"s\" s=\"2\" r=\"" + ref + "\"><v>" + std::to_string(below(rng, 3)) + "</v></c>";
        case 8: return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>in " + v + "</t></is></c>";
        case 9: return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a&amp;b\r\n</t></is></c>";
        case 10: return "<c r=\"" + ref + "\" t=\"b\"><v>" + pick(rng, {"1", "0", "true", ""}) + "</v></c>";
        case 11: return "<c r=\"" + ref + "\" t=\"e\"><v>#DIV/0!</v></c>";
        case 12: return "<c r=\"" + ref + "\" t=\"str\"><v>text " + v + "</v></c>";
        case 13: return pick(rng, {"<c r=\"" + ref + "\"/>", "<c r=\"" + ref + "\"></c>", "<c r=\"" + ref + "\"><v></v></c>",
                                   "<c r=\"" + ref + "\" t=\"inlineStr\"/>", "<c r=\"" + ref + "\" s=\"3\"/>"});
        // Has no reference, so its column can come only from the cells before it.
        case 14: return "<c><v>" + v + "</v></c>";
        // The x prefix is declared on the root element in worksheet() for the same namespace as
        // the default one.
        case 15: return "<x:c r=\"" + ref + "\"><x:v>" + v + "</x:v></x:c>";
        case 16: return "<c r=\"" + ref + "\"><f>A1+1</f><v>" + v + "</v></c>";
        case 17: return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><r><t>ri</t></r><r><t>ch</t></r></is></c>";
        case 18: return "<c r=\"" + ref + "\"><v><![CDATA[" + v + "]]></v></c>";
        case 19: return "<c r=\"" + ref + "\"><v>&#49;2</v></c>";
        // The reference stands for the digit 1, so the value is 12.
        case 20: return "<c r=\"" + ref + "\">\n  <v>" + v + "</v>\n</c>";
        case 21: return "<c r=\"$" + ref + "\"><v>" + v + "</v></c>";
        case 22: return "<c r='" + ref + "' s='1'><v>" + v + "</v></c>";
        // The second <t> sits in a phonetic run, where a search for the next <t> would take it for
        // more of the cell's text.
        case 23: return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>a</t><rPh sb=\"0\"><t>x</t></rPh></is></c>";
        case 24: return "<!-- note --><?pi x?><c r=\"" + ref + "\"><v>" + v + "</v></c>";
        // The next cell generated goes back: at col 0 this one is in column C, while its successor
        // names B and the one after that may name C again. Both disorder and duplicates are
        // therefore covered.
        case 25: return "<c r=\"" + letters(col + 2) + std::to_string(row) + "\"><v>" + v + "</v></c>";  // a gap
        case 26: return "<c r = \"" + ref + "\" ><v a=\"1\">" + v + "</v ></c >";
        case 27: return "<c r=\"" + ref + "\" t=\"s\"><v> 1 </v></c>";
        case 28: return "<c r=\"" + ref + "\" t=\"s\"><v>7</v></c>";  // no such shared string
        default: return "<c r=\"" + ref + "\"><v>" + v + "</c></v>";  // malformed
    }
}

std::string worksheet(std::mt19937& rng, int rows, bool allow_faults) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/"
        "spreadsheetml/2006/main\" xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<dimension ref=\"A1\"/><sheetData><row r=\"1\">";
    for (int c = 0; c < 6; ++c)
        doc += "<c r=\"" + letters(c) + "1\" t=\"inlineStr\"><is><t>h" + std::to_string(c) + "</t></is></c>";
    doc += "</row>";
    // Row 1 is the header, so data rows are numbered from 2 and the references in their cells
    // agree with the row's own number.
    for (int r = 2; r < rows + 2; ++r) {
        doc += "<row r=\"" + std::to_string(r) + "\"" + pick(rng, {"", " spans=\"1:6\"", " ht=\"15\""}) + ">";
        const int cells = 1 + below(rng, 7);
        // One draw in 60 and then 2 shapes in 30 make about one faulty cell in 900, so a document
        // that allows faults may well have none.
        for (int c = 0; c < cells; ++c) doc += sheet_cell(rng, c, r, allow_faults && below(rng, 60) == 0) + pick(rng, {"", "", "\n"});
        // The last choice adds an empty row whose number lies below the first valid one and goes
        // back from the row just written.
        doc += "</row>" + pick(rng, {"", "\n", "<row r=\"0\"/>"});
    }
    doc += "</sheetData><pageMargins left=\"0.7\"/></worksheet>";
    return doc;
}

// The archive has just the workbook, the shared strings and one worksheet; no relationships part
// is there to resolve the r:id.
std::string book_of(const std::string& sheet) {
    return make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet r:id=\"x\" xmlns:r=\"r\"/></sheets></workbook>"},
                     {"xl/sharedStrings.xml", kStrings},
                     {"xl/worksheets/sheet1.xml", sheet}});
}

// The reference is one thread on the event path with the default chunk size. Each document is then
// read 12 more times: three chunk sizes, one or two threads, direct path on or off. The middle
// chunk size grows from 97 to 136 with the round, so the cuts keep falling at different places in
// the markup.
TEST(PlainCells, WorksheetCellsOfEveryShapeReadAsThroughTheEvents) {
    std::mt19937 rng(5);
    int failures = 0;
    for (int round = 0; round < 40; ++round) {
        const std::string book = book_of(worksheet(rng, 30 + below(rng, 150), round % 3 == 2));
        WorkbookOptions general;
        general.plain_cells = false;
        general.threads = 1;
        const std::string expected = outcome([&] { return read_workbook(book, general); });
        failures += expected.starts_with("failure: ");
        // Chunks that cut the cells at every kind of place, one pass and pieces on two threads.
        for (std::size_t chunk : {std::size_t{64}, std::size_t{97} + static_cast<std::size_t>(round), std::size_t{1} << 20}) {
            for (unsigned threads : {1u, 2u}) {
                for (bool plain : {true, false}) {
                    // Fresh options each time, so that these three settings are all that differs
                    // from the defaults.
                    WorkbookOptions o;
                    o.chunk_bytes = chunk;
                    o.threads = threads;
                    o.plain_cells = plain;
                    EXPECT_EQ(outcome([&] { return read_workbook(book, o); }), expected)
                        << "round " << round << ", chunk " << chunk << ", threads " << threads << ", plain " << plain;
                }
            }
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_LT(failures, 20);
}


// ---------------------------------------------------------------- HTML

// One cell of an HTML row: mostly the shapes exports write, with every way a cell can differ
// from them (attributes, spans, references, white space, markup inside, omitted end tags).
std::string html_cell(std::mt19937& rng, bool allow_faults) {
    const std::string v = number(rng);
    // Shapes 31 to 33 are the faults and need the larger bound.
    switch (below(rng, allow_faults ? 34 : 31)) {
        case 0: case 1: case 2: case 3: case 4: return "<td>" + v + "</td>";
        case 5: return "<td class=mspt>" + v + "</td>";
        case 6: return "<td title=\"Fast=" + std::to_string(below(rng, 50)) + "; Slow=3; \">" + v + "</td>";
        case 7: return "<TD>" + v + "</TD>";
        case 8: return "<td align='right' class=\"a b\">" + v + "</td>";
        case 9: return "<td>" + pick(rng, {"", "abc", "n/a", "-", "1,5", "inf"}) + "</td>";
        case 10: return "<td colspan=2>" + v + "</td>";
        case 11: return "<td rowspan=\"" + std::to_string(1 + below(rng, 3)) + "\">" + v + "</td>";
        case 12: return "<td colspan=1 rowspan=1>" + v + "</td>";
        case 13: return "<td>a&amp;b &#65;&lt;</td>";
        case 14: return "<td>  " + v + "\n</td>";
        // The bytes C2 A0 are a no-break space in UTF-8. The literal is split because the zeros
        // are hex digits too and would otherwise be taken into the \xA0 escape.
        case 15: return "<td>1\xC2\xA0" "000</td>";
        case 16: return "<td><b>" + v + "</b></td>";
        case 17: return "<td>" + v + "<!-- c --></td>";
        case 18: return "<td>" + v;  // end tag omitted
        case 19: return "<th>" + v + "</th>";
        case 20: return "<td title=\"A=1;B=&amp;2; \">" + v + "</td>";
        case 21: return "<td title = 'x=1; ' >" + v + "</td >";
        // HTML does not treat the slash as closing a td, so the number after it is still the
        // cell's text.
        case 22: return "<td/>" + v + "</td>";
        case 23: return "<td>" + v + "</td>\n";
        // The tag name only begins with td, so a match on the first letters alone would wrongly
        // see a cell.
        case 24: return "<tdx>" + v + "</tdx>";
        case 25: return "<td>" + v + "</td> ";
        case 26: return "<td>x<table><tr><td>in</td><td>" + v + "</td></tr></table>y</td>";
        // The <td> in the script is raw text, not a tag.
        case 27: return "<td><script>var a = '<td>';</script>" + v + "</td>";
        case 28: return "<td>" + v + "</TD>";
        case 29: return "<td\ttitle=\"k=" + v + ";\">" + v + "</td>";
        case 30: return "<td>a < b</td>";
        case 31: return "<td title=\"unclosed>" + v + "</td>";  // the quote runs on
        // One cell claiming 1000 by 65534 places, more than 65 million in all.
        case 32: return "<td colspan=1000 rowspan=65534>" + v + "</td>";
        default: return "</table>";
    }
}

std::string html_document(std::mt19937& rng, int rows, bool allow_faults) {
    // The optional small table in front means the document may hold two top-level tables, which
    // matters to the choice of table as well as to reading them all.
    std::string doc = "<html><body>\n" + pick(rng, {"", "<table><tr><td>Symbol</td><td>X</td></tr></table>\n"}) +
                      pick(rng, {"<table>\n", "<TABLE border=1>"});
    // Value 0 wraps the header row in a thead, 1 writes it with th cells, and 2 leaves it looking
    // like any other row.
    const int header = below(rng, 3);
    const int width = 1 + below(rng, 7);
    if (header == 0) doc += "<thead>";
    doc += pick(rng, {"<tr>", "<tr bgcolor=\"#C0C0C0\" align=right>"});
    for (int c = 0; c < width; ++c)
        doc += (header == 1 ? "<th>" : "<td>") + std::string("c") + std::to_string(c) + (header == 1 ? "</th>" : "</td>");
    doc += "</tr>\n";
    // Choosing <tbody> alone leaves the thead without its end tag.
    if (header == 0) doc += pick(rng, {"</thead>", "<tbody>", "</thead><tbody>"});
    for (int r = 0; r < rows; ++r) {
        doc += pick(rng, {"<tr>", "<tr>", "<tr align=right>", "<TR bgcolor=\"#E0E0E0\">", "<tr >", "\n<tr>"});
        // Three rows in four have the header's width; the others draw 1 to 8 cells, and spans or
        // omitted tags can change the final width of either kind.
        const int cells = below(rng, 4) == 0 ? 1 + below(rng, 8) : width;
        for (int k = 0; k < cells; ++k) doc += html_cell(rng, allow_faults && below(rng, 30) == 0);
        // A bare newline omits the row's end tag, so the next <tr> has to end the row; the last
        // choice closes the body before the row.
        doc += pick(rng, {"</tr>\n", "</tr>\n", "</tr>", "</TR>\n", "\n", "</tr >\n", "</tbody></tr>\n"});
    }
    // The last two endings never close the table, and the final one also adds a row after the
    // others.
    doc += pick(rng, {"</table>\n</body></html>\n", "</table>", "", "<tr><td>1</td></tr>"});
    return doc;
}

// Checks both the single table read_html returns and the full list from read_html_tables, each
// with the direct path on and off. A failure counts as agreement when both ways give the same
// message.
TEST(PlainCells, HtmlCellsAndRowsOfEveryShapeReadAsTagByTag) {
    std::mt19937 rng(17);
    for (int round = 0; round < 200; ++round) {
        // Every fifth round is then cut to a length from 0 up to one byte less than the whole, so
        // even an empty document can occur.
        std::string doc = html_document(rng, 5 + below(rng, 80), round % 3 == 2);
        // Documents cut short anywhere, so that rows and cells meet the end of the text.
        if (round % 5 == 4) doc.resize(static_cast<std::size_t>(below(rng, static_cast<int>(doc.size()))));
        const std::string expected = outcome([&] { return read_html(doc, false); });
        EXPECT_EQ(outcome([&] { return read_html(doc, true); }), expected) << "round " << round << "\n" << doc;
        // Writes all tables into one text, with a separator line after each so that a row moving
        // from one table to the next would show.
        const auto every_table = [&](bool plain) {
            std::string out;
            try {
                for (const ExportTable& t : read_html_tables(doc, plain)) out += outcome([&] { return t; }) + "\n--\n";
            } catch (const ReadFailure& e) {
                // Replaces whatever was gathered so far, so a failure is compared by its message
                // alone.
                out = std::string("failure: ") + e.what();
            }
            return out;
        };
        EXPECT_EQ(every_table(true), every_table(false)) << "round " << round << "\n" << doc;
    }
}

}  // namespace
}  // namespace hv::ingest
