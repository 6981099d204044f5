/*
 * Checks how HTML documents become typed tables. `_read_any` returns the one table with the most
 * cells, while `read_all_grids` returns them all in the order they start. The cases cover which
 * table is picked, whether its first row names the columns, inputs held in title attributes,
 * spans, and markup with end tags left out. Expected cells use the printed form of `rows_of`: "n:"
 * for a number, "t:" for text and "-" for missing. The `table` helper and the aliases sit in the
 * unnamed namespace, so the later blocks that reopen it can use them too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/readers.hpp"
#include "reader_fixtures.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;

using testing::rows_of;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// A table of `rows` data rows by `cols` columns, with a th header row; cell text "<tag><r>".
std::string table(int rows, int cols, const std::string& tag) {
    // `table(1, 2, "a")` gives the headers "ac0" and "ac1" above one row of two zeros. Data cells
    // hold only their row number, so the tag in the header is what identifies a table in the
    // results.
    std::string s = "<table><tr>";
    for (int c = 0; c < cols; ++c) s += "<th>" + tag + "c" + std::to_string(c) + "</th>";
    s += "</tr>";
    for (int r = 0; r < rows; ++r) {
        s += "<tr>";
        for (int c = 0; c < cols; ++c) s += "<td>" + std::to_string(r) + "</td>";
        s += "</tr>";
    }
    return s + "</table>";
}

// `first_name` is enough to tell which table was picked, because each table in a body has its own
// header text.
struct PickCase {
    std::string name;
    std::string body;
    std::string first_name;
    std::size_t rows;
};

class ReadHtmlPicks : public ::testing::TestWithParam<PickCase> {};

TEST_P(ReadHtmlPicks, TheTableWithMostCells) {
    ExportTable t = _read_any("<html><body>" + GetParam().body + "</body></html>", "r.html");
    ASSERT_FALSE(t.names.empty());
    EXPECT_EQ(t.names[0], GetParam().first_name);
    EXPECT_EQ(t.rows(), GetParam().rows);
}

// A has 10 x 5 = 50 data cells and B has 25 x 2 = 50, and A is taken because it comes first.
// Adding C with 12 x 5 = 60 moves the choice to the last table. A nested table is counted apart
// from the one around it: N has 12 data cells, the outer table a single one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHtmlPicks,
    ::testing::Values(PickCase{"tie_goes_to_first", table(10, 5, "A") + table(25, 2, "B"), "Ac0", 10},
                      PickCase{"larger_later_wins", table(10, 5, "A") + table(25, 2, "B") + table(12, 5, "C"),
                               "Cc0", 12},
                      PickCase{"nested_table_is_its_own", "<table><tr><th>o</th></tr><tr><td>" +
                                                              table(4, 3, "N") + "</td></tr></table>",
                               "Nc0", 4}),
    [](const auto& tc) { return tc.param.name; });

// Tables of many rows one after another, whose rows grow longer as they go (so that room made
// for the rows judged to follow is too little, then too much for the next table), keep every
// cell; a column turns to text after thousands of numbers.
TEST(ReadHtml, LongTablesOneAfterAnotherKeepEveryCell) {
    // The long table stands between shorter ones, so whatever is learned from one table's rows is
    // wrong for the next. The index 4 used below is the position of the 4000 in this list.
    const std::vector<int> sizes = {31, 32, 33, 300, 4000, 40};
    std::string html = "<html><body>";
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        html += "<table><thead><tr><th>n</th><th>v</th></tr></thead>";
        for (int r = 0; r < sizes[k]; ++r) {
            // The value gains a digit every 500 rows: row 0 holds "7", row 500 "77" and row 3998
            // eight sevens. Only the last row of the long table holds a word. The check below
            // builds its expected values with the same formula, so the two must change together.
            const std::string v = (k == 4 && r == 3999) ? "word" : std::string(1 + r / 500, '7');
            html += "<tr><td>" + std::to_string(r) + "</td><td>" + v + "</td></tr>\n";
        }
        html += "</table>";
    }
    const auto grids = read_all_grids(html + "</body></html>", "r.html");
    ASSERT_EQ(grids.size(), sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const ExportTable& t = grids[k].table;
        ASSERT_EQ(t.rows(), static_cast<std::size_t>(sizes[k])) << k;
        const bool text = k == 4;
        // The first cell of the long table is "7", yet its kind must be text, because the word
        // 3,999 rows later changes the whole column.
        ASSERT_EQ(t.columns[1].kinds.front(), text ? CellKind::text : CellKind::number) << k;
        for (int r = 0; r < sizes[k]; ++r) {
            ASSERT_EQ(t.columns[0].number(static_cast<std::size_t>(r)), r) << k;
            // Once the column is text, each cell must give back the digits as written, which shows
            // that the values read as numbers earlier were not lost. The other tables have at most
            // 300 rows, so their value is "7" throughout.
            const std::string v = (text && r == 3999) ? "word" : std::string(1 + r / 500, '7');
            if (text) ASSERT_EQ(t.columns[1].text(static_cast<std::size_t>(r)), v) << k << " " << r;
            else ASSERT_EQ(t.columns[1].number(static_cast<std::size_t>(r)), std::stod(v)) << k << " " << r;
        }
    }
}

TEST(ReadHtml, HeadSectionNamesColumnsAndTypesAreInferred) {
    std::string html =
        "<table><thead><tr><th>Pass</th><th>Profit</th><th>Note</th></tr></thead>"
        "<tbody><tr><td>1</td><td> 10.5 </td><td>a\n  b</td></tr>"
        "<tr><td>2</td><td></td><td><b>x</b>&amp;y</td></tr></tbody></table>";
    ExportTable t = _read_any(html, "x.htm");
    EXPECT_EQ(t.names, (Names{"Pass", "Profit", "Note"}));
    // Spaces around 10.5 don't stop it from being a number, and the line break with its indent
    // inside "a b" shrinks to one space. Inner tags vanish while their text stays, and `&amp;` is
    // decoded. An empty cell is missing, not an empty text.
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:10.5", "t:a b"}, {"n:2.0", "-", "t:x&y"}}));
}

// When the first row is judged to be data, `names` holds the column positions "0", "1" and so on,
// and that row appears again in `cells`.
struct FirstRowCase {
    std::string name;
    std::string rows;  // the <tr> elements of a table without head section or <th> cells
    Names names;
    Rows cells;
};

class ReadHtmlFirstRow : public ::testing::TestWithParam<FirstRowCase> {};

TEST_P(ReadHtmlFirstRow, NamesTheColumnsOnlyWhenItIsAHeader) {
    ExportTable t = _read_any("<table>" + GetParam().rows + "</table>", "x.html");
    EXPECT_EQ(t.names, GetParam().names);
    EXPECT_EQ(rows_of(t), GetParam().cells);
}

// The first row is a header only if all its cells hold text and the rows below are mostly numbers.
// Under "Pass, Profit, Note" two of three cells are numbers, so it is one; under "Name, City, Age"
// only 31 is, so it stays data. A number or an empty cell in the first row rules it out, and so
// does having no row below. Keeping the row as data also affects types: "Pass" above 1 makes that
// column text, hence "t:1".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHtmlFirstRow,
    ::testing::Values(
        // The MetaTrader 4 shape: a row of names in ordinary cells above rows of numbers.
        FirstRowCase{"text_above_numbers",
                     "<tr><td>Pass</td><td>Profit</td><td>Note</td></tr>"
                     "<tr><td>1</td><td>2.5</td><td>a</td></tr><tr><td>2</td><td>-1</td><td>b</td></tr>",
                     {"Pass", "Profit", "Note"},
                     {{"n:1.0", "n:2.5", "t:a"}, {"n:2.0", "n:-1.0", "t:b"}}},
        FirstRowCase{"numeric_first_row",
                     "<tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr>",
                     {"0", "1"},
                     {{"n:1.0", "n:2.0"}, {"n:3.0", "n:4.0"}}},
        FirstRowCase{"first_row_with_a_number",
                     "<tr><td>Pass</td><td>2020</td></tr><tr><td>1</td><td>2</td></tr>",
                     {"0", "1"},
                     {{"t:Pass", "n:2020.0"}, {"t:1", "n:2.0"}}},
        FirstRowCase{"first_row_with_an_empty_cell",
                     "<tr><td>Pass</td><td></td></tr><tr><td>1</td><td>2</td></tr>",
                     {"0", "1"},
                     {{"t:Pass", "-"}, {"t:1", "n:2.0"}}},
        FirstRowCase{"mostly_text_below",
                     "<tr><td>Name</td><td>City</td><td>Age</td></tr>"
                     "<tr><td>Ann</td><td>Oslo</td><td>31</td></tr>",
                     {"0", "1", "2"},
                     {{"t:Name", "t:City", "t:Age"}, {"t:Ann", "t:Oslo", "t:31"}}},
        FirstRowCase{"single_row", "<tr><td>Pass</td><td>Profit</td></tr>", {"0", "1"},
                     {{"t:Pass", "t:Profit"}}}),
    [](const auto& tc) { return tc.param.name; });

TEST(ReadHtml, TitleAttributePairsBecomeInputColumns) {
    // Inputs in the Pass cell's title: a row missing one pair has a missing cell there, a
    // value with a decimal point stays a number, a title that is not pairs adds nothing, and
    // a text value keeps its column a text column.
    std::string html =
        "<table><tr><td>Pass</td><td>Profit</td></tr>"
        "<tr><td title=\"Fast=5; Lots=0.1; Mode=a; \">7</td><td>10</td></tr>"
        "<tr><td title=\"Fast=9; Mode=b\">8</td><td title=\"just a tooltip\">-2</td></tr>"
        "<tr><td title=\"Lots=0.25;Fast=12;Slow=&quot;x&quot;\">9</td><td>3</td></tr></table>";
    ExportTable t = _read_any(html, "report.htm");
    // Input columns follow the table's own in the order their names first appear. The first title
    // brings Fast, Lots and Mode, and Slow comes with the third row.
    EXPECT_EQ(t.names, (Names{"Pass", "Profit", "Fast", "Lots", "Mode", "Slow"}));
    // Pairs are matched by name, not position: the third title lists Lots before Fast, and both
    // values still land in their columns. The `&quot;` entities are decoded and the quotes kept as
    // part of the value. The "; " that ends the first title adds no column.
    EXPECT_EQ(rows_of(t), (Rows{{"n:7.0", "n:10.0", "n:5.0", "n:0.1", "t:a", "-"},
                                {"n:8.0", "n:-2.0", "n:9.0", "-", "t:b", "-"},
                                {"n:9.0", "n:3.0", "n:12.0", "n:0.25", "-", "t:\"x\""}}));
}

// The table's own columns keep their names, and the input gives way: Profit from the title becomes
// Profit.1, and its 3 doesn't touch the 5 in the visible Profit column.
TEST(ReadHtml, InputNamesThatAreTakenGetASuffix) {
    std::string html =
        "<table><tr><th>Pass</th><th>Profit</th></tr>"
        "<tr><td title=\"Profit=3\">1</td><td>5</td></tr></table>";
    ExportTable t = _read_any(html, "report.htm");
    EXPECT_EQ(t.names, (Names{"Pass", "Profit", "Profit.1"}));
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:5.0", "n:3.0"}}));
}

TEST(ReadHtml, SpansRepeatTheirTextAndNamesAreUnique) {
    std::string html =
        "<table><tr><th>a</th><th>a</th><th></th></tr>"
        "<tr><td colspan=\"2\">x</td><td rowspan=\"2\">y</td></tr>"
        "<tr><td>1</td><td>2</td></tr></table>";
    ExportTable t = _read_any(html, "x.html");
    EXPECT_EQ(t.names, (Names{"a", "a.1", "Unnamed: 2"}));
    // The x fills columns 0 and 1 of the first row. The y also takes column 2 of the second row,
    // whose own two cells go into the places left free. Columns 0 and 1 are text because of the x,
    // so 1 and 2 print as "t:1" and "t:2".
    EXPECT_EQ(rows_of(t), (Rows{{"t:x", "t:x", "t:y"}, {"t:1", "t:2", "t:y"}}));
}

TEST(ReadHtml, ShortRowsArePadded) {
    ExportTable t = _read_any("<table><tr><th>a</th><th>b</th></tr><tr><td>1</td></tr></table>", "x.html");
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "-"}}));
}

// The empty document and the stray bytes must fail with the same message as a page that has no
// table. The .html ending has already chosen the reader, so the messages for empty or binary
// delimited text don't apply here.
TEST(ReadHtml, DocumentWithoutTableFails) {
    for (std::string doc : {"<html><body><p>no table</p></body></html>", "", "\x01\x02\xFF garbage"}) {
        try {
            _read_any(doc, "x.html");
            FAIL() << "no failure";
        } catch (const ReadFailure& e) {
            EXPECT_NE(std::string(e.what()).find("No table"), std::string::npos) << e.what();
        }
    }
}

TEST(ReadHtml, HugeSpansAreBounded) {
    // Taken literally, the two spans would ask for about 10^18 cells, so the limits have to apply
    // before room is made for them.
    std::string html = "<table><tr><td colspan=\"999999999\" rowspan=\"999999999\">x</td></tr></table>";
    ExportTable t = _read_any(html, "x.html");
    EXPECT_EQ(t.width(), 1000u);  // colspan is capped as browsers cap it
    EXPECT_EQ(t.rows(), 1u);      // a rowspan only covers rows that exist
}

}  // namespace
}  // namespace hv::ingest

namespace hv::ingest {
namespace {

using namespace hv::core;

TEST(ReadHtml, BrowserStyleRecoveryFromOmittedEndTags) {
    // Unclosed cells and rows, upper-case tags, entities, a script holding table markup,
    // and comments: the way hand-written and old exporter HTML looks.
    std::string html =
        "<HTML><script>var s = '<table><tr><td>no</td></tr></table>';</script>"
        "<TABLE><TR><TH>Pass<TH>Profit &amp; Loss<TH>Note"
        "<TR><TD>1<TD>1&nbsp;000<TD>a&lt;b<!-- <td>x</td> -->"
        "<TR><TD>2<TD>-5<TD>&#x41;&#66;&euro"
        "</TABLE>";
    ExportTable t = _read_any(html, "x.html");
    // Each TH ends where the next one starts, and the last one ends at the following TR. The
    // `&amp;` in the second name is decoded as it is in data cells.
    EXPECT_EQ(t.names, (std::vector<std::string>{"Pass", "Profit & Loss", "Note"}));
    // "1 000" with its inner space is not a number, so the whole column is text and -5 prints as
    // "t:-5". The cell inside the comment adds nothing to "a<b". The references 0x41 and 66 are A
    // and B, and `&euro` is decoded even without its semicolon.
    EXPECT_EQ(testing::rows_of(t),
              (std::vector<std::vector<std::string>>{{"n:1.0", "t:1 000", "t:a<b"},  // no-break space folded
                                                     {"n:2.0", "t:-5", "t:AB\xE2\x82\xAC"}}));
}

TEST(ReadHtml, Utf16DocumentsAreDecoded) {
    std::string ascii = "<table><tr><th>Pass</th></tr><tr><td>7</td></tr></table>";
    // The byte order mark for little endian; each ASCII character then follows as its own byte and
    // a zero.
    std::string bytes = "\xFF\xFE";
    for (char ch : ascii) {
        bytes.push_back(ch);
        bytes.push_back('\0');
    }
    ExportTable t = _read_any(bytes, "report.htm");
    EXPECT_EQ(t.names, (std::vector<std::string>{"Pass"}));
    EXPECT_EQ(testing::cell(t, 0, 0), "n:7.0");
}

// The end of the document closes the open row and table, so a file cut off after its last cell
// keeps that row.
TEST(ReadHtml, UnclosedTableAtEndOfDocumentIsStillRead) {
    ExportTable t = _read_any("<table><tr><th>a</th></tr><tr><td>1</td>", "x.html");
    EXPECT_EQ(t.names, (std::vector<std::string>{"a"}));
    EXPECT_EQ(t.rows(), 1u);
}

}  // namespace
}  // namespace hv::ingest

namespace hv::ingest {
namespace {

TEST(ReadAllGrids, EveryHtmlTableInDocumentOrder) {
    // The second table is the largest and nests a third; the nested one starts after it.
    const std::string html = "<html>" + table(1, 2, "a") + "<table><tr><th>x</th></tr><tr><td>" +
                             table(1, 1, "n") + "</td></tr>" +
                             "<tr><td>2</td></tr><tr><td>3</td></tr><tr><td>4</td></tr></table></html>";
    // Tables are ordered by where they start: the nested one is closed before the table around it
    // but still comes after it.
    const auto grids = read_all_grids(html, "report.HTML");
    ASSERT_EQ(grids.size(), 3u);
    EXPECT_EQ(grids[0].table.names, (Names{"ac0", "ac1"}));
    EXPECT_EQ(grids[1].table.names, (Names{"x"}));
    EXPECT_EQ(grids[2].table.names, (Names{"nc0"}));
    // HTML grids come back with an empty name.
    for (const auto& g : grids) EXPECT_EQ(g.name, "");
    // The largest alone is what the export reader takes.
    EXPECT_EQ(_read_any(html, "report.html").names, (Names{"x"}));
    // A document without a table is a failure here too, so a caller doesn't get an empty list for
    // it.
    EXPECT_THROW(read_all_grids("<p>no table</p>", "r.htm"), ReadFailure);
}

}  // namespace
}  // namespace hv::ingest
