/*
 * Passes small XML documents to _read_any under an .xml name and checks how they flatten into a
 * table. Each child element of the root becomes a row, and its attributes and own child elements
 * become the cells. Expected cells use the tagged strings of rows_of, and input that gives no
 * table must raise a ReadFailure with a telling message.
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

TEST(ReadXmlTable, AttributesAndChildElementsAreCells) {
    std::string xml =
        "<?xml version=\"1.0\"?><Results>"
        "<Pass id=\"1\" Profit=\"10.5\"><Name>alpha</Name></Pass>"
        "<Pass id=\"2\"><Name>beta</Name><Extra>7</Extra></Pass>"
        "<!-- a comment --><Pass id=\"3\" Profit=\"-1\"/>"
        "</Results>";
    ExportTable t = _read_any(xml, "results.xml");
    // Columns are the union over all rows in order of first appearance, attributes before
    // children. Extra first occurs in the second row, so it comes last and is missing in the
    // others.
    EXPECT_EQ(t.names, (Names{"id", "Profit", "Name", "Extra"}));
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:10.5", "t:alpha", "-"},
                                {"n:2.0", "-", "t:beta", "n:7.0"},
                                {"n:3.0", "n:-1.0", "-", "-"}}));
}

TEST(ReadXmlTable, RepeatedChildNamesKeepEveryValue) {
    ExportTable t = _read_any("<r><p><v>1</v><v>2</v></p><p><v>3</v></p></r>", "a.xml");
    EXPECT_EQ(t.names, (Names{"v", "v.1"}));
    // Repeats are numbered within a row, so the lone v of the second row goes to the first column
    // and v.1 is missing there.
    EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:2.0"}, {"n:3.0", "-"}}));
}

TEST(ReadXmlTable, IndentedDocumentsAndEntities) {
    std::string xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"boom\">]>\n<r>\n"
        "  <p name=\"a &amp; b\">\n    <v>1.5</v>\n    <g>\n      <x>9</x>\n    </g>\n  </p>\n"
        "  <p name=\"&e;\"><v> 2 </v><g/></p>\n</r>\n";
    ExportTable t = _read_any(xml, "a.xml");
    EXPECT_EQ(t.names, (Names{"name", "v", "g"}));
    // The predefined &amp; is decoded, but the entity declared in the DOCTYPE stays as the literal
    // &e; and is not expanded to boom. The element g holds only a nested element, so its column
    // exists without values and the 9 appears nowhere.
    EXPECT_EQ(rows_of(t), (Rows{{"t:a & b", "n:1.5", "-"}, {"t:&e;", "n:2.0", "-"}}));
}

TEST(ReadXmlTable, MarkerAfterTheHeadIsNotSeen) {
    // "Workbook" beyond byte 4000 does not send the file to the SpreadsheetML reader.
    std::string xml = "<r>" + std::string(4100, ' ') + "<p a=\"1\"/><p a=\"Workbook\"/></r>";
    ExportTable t = _read_any(xml, "results.XML");
    EXPECT_EQ(t.names, (Names{"a"}));
    // The 1 is expected as text in a column that also holds a word, whereas the all-number columns
    // above yield numbers.
    EXPECT_EQ(rows_of(t), (Rows{{"t:1"}, {"t:Workbook"}}));
}

struct FailCase {
    std::string name, xml, part;
};

class ReadXmlTableFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ReadXmlTableFails, WithAClearMessage) {
    try {
        _read_any(GetParam().xml, "x.xml");
        FAIL() << "no failure";
    } catch (const ReadFailure& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().part), std::string::npos) << e.what();
    }
}

// The last two cases differ in what is lacking: a root with only text has no child elements to
// serve as rows, while two empty p elements are rows that carry no attribute or text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadXmlTableFails,
    ::testing::Values(FailCase{"malformed", "<r><p a=\"1\"></r>", "not well-formed"},
                      FailCase{"empty", "", "not well-formed"},
                      FailCase{"garbage", "\x01\x02\xFF\xFE garbage", "not well-formed"},
                      FailCase{"no_rows", "<r>text only</r>", "no rows"},
                      FailCase{"rows_without_values", "<r><p/><p/></r>", "no values"}),
    [](const auto& tc) { return tc.param.name; });

}  // namespace
}  // namespace hv::ingest
