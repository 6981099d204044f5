/*
 * Checks the delimited reader from separator choice to typed cells. `sniff_separator` is called
 * directly; the rest goes through `_read_any` with a .csv or .txt name, so decoding, splitting,
 * naming and typing are tested together. Results are compared as the strings `rows_of` prints:
 * "n:" for a number, "t:" for text and "-" for a missing cell. Inputs that must be refused are
 * checked by a part of the `ReadFailure` message.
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

// `first_line` may hold more than one line, to show where the sniffer stops looking.
struct SepCase {
    std::string first_line;
    char expected;
};

class SniffSeparator : public ::testing::TestWithParam<SepCase> {};

TEST_P(SniffSeparator, Picks) {
    EXPECT_EQ(sniff_separator(GetParam().first_line), GetParam().expected) << GetParam().first_line;
}

// Counts decide, and ties are not treated alike. One tab against one comma gives the tab, but one
// semicolon against one comma gives the comma. Two tabs against three commas also give the comma,
// which is the answer too when there is no separator at all. A lone CR ends the first line, so the
// semicolons in "a\rb;c;d" are not counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SniffSeparator,
    ::testing::Values(SepCase{"a;b;c,d", ';'}, SepCase{"a\tb\tc,d,e,f", ','},
                      SepCase{"a\tb,c", '\t'}, SepCase{"abc", ','}, SepCase{"", ','},
                      SepCase{"a;b,c", ','},             // semicolons must outnumber commas
                      SepCase{"a,b\nc;d;e;f", ','},      // only the first line counts
                      SepCase{"a\rb;c;d", ','}, SepCase{"a\tb\t\tc", '\t'}));

// `rows` holds the printed form of each cell, row by row. Whole numbers print with a decimal, so 1
// is expected as "n:1.0".
struct ReadCase {
    std::string name;
    std::string text;
    Names names;
    Rows rows;
};

class ReadDelimited : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadDelimited, Reads) {
    const auto& c = GetParam();
    ExportTable t = _read_any(c.text, "x.csv");
    EXPECT_EQ(t.names, c.names);
    EXPECT_EQ(rows_of(t), c.rows);
}

// A column has one type: a single "n/a" turns 1.50 and 2 above it into text, and they keep their
// spelling, so the result is "t:1.50" and not "t:1.5". Names are made unique from left to right.
// In "Profit,Profit,,Profit.1,Profit" the second becomes Profit.1, the empty one takes its
// zero-based position as "Unnamed: 2", the written Profit.1 is now taken and becomes Profit.1.1,
// and the last one passes over Profit.1 to Profit.2. A row longer than the header adds a column
// that is missing in the rows before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDelimited,
    ::testing::Values(
        ReadCase{"typed_columns", "Pass,Profit,Name\n1,10.5,a\n2,-3,b\n",
                 {"Pass", "Profit", "Name"},
                 {{"n:1.0", "n:10.5", "t:a"}, {"n:2.0", "n:-3.0", "t:b"}}},
        ReadCase{"semicolon_and_crlf", "a;b\r\n1;2\r\n3;4\r\n", {"a", "b"},
                 {{"n:1.0", "n:2.0"}, {"n:3.0", "n:4.0"}}},
        ReadCase{"lone_cr_breaks", "a,b\r1,2\r3,4", {"a", "b"},
                 {{"n:1.0", "n:2.0"}, {"n:3.0", "n:4.0"}}},
        ReadCase{"tab", "a\tb\n1\t2,5\n", {"a", "b"}, {{"n:1.0", "t:2,5"}}},
        ReadCase{"quotes_doubled_and_embedded_newline",
                 "id,note\n1,\"say \"\"hi\"\"\"\n2,\"two\nlines, here\"\n",
                 {"id", "note"}, {{"n:1.0", "t:say \"hi\""}, {"n:2.0", "t:two\nlines, here"}}},
        ReadCase{"quoted_numbers_are_numbers", "a\n\"1.5\"\n\"2\"\n", {"a"}, {{"n:1.5"}, {"n:2.0"}}},
        ReadCase{"blank_lines_skipped", "\na,b\n\n1,2\n   \n\r\n3,4\n\n", {"a", "b"},
                 {{"n:1.0", "n:2.0"}, {"n:3.0", "n:4.0"}}},
        ReadCase{"empty_fields_missing", "a,b,c\n1,,x\n,2,\n", {"a", "b", "c"},
                 {{"n:1.0", "-", "t:x"}, {"-", "n:2.0", "-"}}},
        ReadCase{"late_text_keeps_original_texts", "a,b\n1.50,1\n2,2\nn/a,3\n", {"a", "b"},
                 {{"t:1.50", "n:1.0"}, {"t:2", "n:2.0"}, {"t:n/a", "n:3.0"}}},
        ReadCase{"text_after_missing", "a\n\nx\n", {"a"}, {{"t:x"}}},
        ReadCase{"leading_missing_then_text", "a,b\n,1\nx,2\n", {"a", "b"},
                 {{"-", "n:1.0"}, {"t:x", "n:2.0"}}},
        ReadCase{"infinity_and_spaces", "pf\ninf\n -2.5 \n", {"pf"}, {{"n:inf"}, {"n:-2.5"}}},
        ReadCase{"duplicate_and_empty_names", "Profit,Profit,,Profit.1,Profit\n1,2,3,4,5\n",
                 {"Profit", "Profit.1", "Unnamed: 2", "Profit.1.1", "Profit.2"},
                 {{"n:1.0", "n:2.0", "n:3.0", "n:4.0", "n:5.0"}}},
        ReadCase{"short_rows_padded", "a,b,c\n1\n1,2\n", {"a", "b", "c"},
                 {{"n:1.0", "-", "-"}, {"n:1.0", "n:2.0", "-"}}},
        ReadCase{"long_rows_keep_extra_values", "a,b\n1,2\n3,4,5\n", {"a", "b", "Unnamed: 2"},
                 {{"n:1.0", "n:2.0", "-"}, {"n:3.0", "n:4.0", "n:5.0"}}},
        ReadCase{"header_only", "a,b\n", {"a", "b"}, {}},
        ReadCase{"trailing_separator", "a,b,\n1,2,", {"a", "b", "Unnamed: 2"},
                 {{"n:1.0", "n:2.0", "-"}}},
        ReadCase{"text_after_closing_quote", "a,b\n\"x\"y,1\n", {"a", "b"}, {{"t:xy", "n:1.0"}}},
        ReadCase{"quote_inside_field_is_literal", "a\nsay \"x\"\n", {"a"}, {{"t:say \"x\""}}},
        ReadCase{"utf8_bom", "\xEF\xBB\xBFPass,b\n1,2\n", {"Pass", "b"}, {{"n:1.0", "n:2.0"}}},
        // Not UTF-8 and no charset: the West European code page (0xE9 is e with acute), unless
        // a byte no such text holds shows damage (0xFF, or one the code page leaves undefined).
        ReadCase{"not_utf8_read_as_windows_1252", "a\nx\xE9y\n", {"a"}, {{"t:x\xC3\xA9y"}}},
        ReadCase{"stray_ff_replaced", "a\nx\xFFy \xE9\n", {"a"}, {{"t:x\xEF\xBF\xBDy \xEF\xBF\xBD"}}},
        ReadCase{"byte_undefined_in_windows_1252_replaced", "a\nx\x81y\n", {"a"}, {{"t:x\xEF\xBF\xBDy"}}},
        ReadCase{"damaged_utf8_replaced", "a\n\xC3\xA9x\xFFy\n", {"a"},
                 {{"t:\xC3\xA9x\xEF\xBF\xBDy"}}},
        ReadCase{"truncated_utf8_sequence", "a\nx\xE2\x82\n", {"a"}, {{"t:x\xEF\xBF\xBD"}}}),
    [](const auto& tc) { return tc.param.name; });

// Widens each character with a zero byte, which is correct UTF-16 only for ASCII input. 'P'
// becomes 00 50 in big endian and 50 00 in little endian, after the matching byte order mark.
std::string utf16(const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char ch : ascii) {
        if (big_endian) out.push_back('\0');
        out.push_back(ch);
        if (!big_endian) out.push_back('\0');
    }
    return out;
}

TEST(ReadDelimited, DecodesUtf16WithByteOrderMark) {
    for (bool be : {false, true}) {
        ExportTable t = _read_any(utf16("Pass\tProfit\r\n1\t2.5\r\n", be), "report.txt");
        EXPECT_EQ(t.names, (Names{"Pass", "Profit"})) << be;
        EXPECT_EQ(rows_of(t), (Rows{{"n:1.0", "n:2.5"}})) << be;
    }
    // A no-break space (U+00A0) and a euro sign (U+20AC) in UTF-16 come out as UTF-8.
    ExportTable t = _read_any(std::string("\xFF\xFE" "a\0\n\0\xA0\0\xAC\x20", 10), "x.csv");
    // After the mark the code units are 0061, 000A, 00A0 and 20AC: a header "a", a line break and
    // one value. The length of 10 passed above is needed because the bytes hold zeros, at the
    // first of which a plain literal would end. The no-break space stays in the value, though
    // ordinary spaces around a number are ignored.
    EXPECT_EQ(rows_of(t), (Rows{{"t:\xC2\xA0\xE2\x82\xAC"}}));
}

struct FailCase {
    std::string name;
    std::string bytes;
    std::string message_part;
};

class ReadDelimitedFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ReadDelimitedFails, WithAClearMessage) {
    try {
        // Every case uses a .csv name, so the failure comes from the delimited reader even for the
        // bytes that begin like an archive.
        _read_any(GetParam().bytes, "x.csv");
        FAIL() << "no failure";
    } catch (const ReadFailure& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDelimitedFails,
    ::testing::Values(FailCase{"empty", "", "empty"}, FailCase{"only_blank_lines", "\n\r\n  \n", "empty"},
                      FailCase{"unclosed_quote", "a,b\n1,2\n3,\"open\n4,5\n", "line 3"},
                      FailCase{"binary", std::string("PK\x03\x04\0\0\x14\0", 8), "binary"},
                      FailCase{"ragged_bomb", "a\n1\n" + std::string(150'000, ',') + "\n1\n1\n",
                               "larger than the file"},
                      FailCase{"too_many_columns", "a\n1\n" + std::string(300'000, ',') + "\n1\n1\n",
                               "too many columns"}),
    [](const auto& tc) { return tc.param.name; });

// The counterpart to "ragged_bomb": 1,000 commas and an x give 1,001 fields. Two rows make 2,002
// cells from about 1,010 bytes, so more cells than bytes is not by itself a reason to refuse.
TEST(ReadDelimited, RaggedWideRowWithinReasonIsKept) {
    // One row with many more fields than the header stays readable.
    std::string text = "a,b\n1,2\n" + std::string(1000, ',') + "x\n";
    ExportTable t = _read_any(text, "x.csv");
    EXPECT_EQ(t.width(), 1001u);
    EXPECT_EQ(t.rows(), 2u);
    // `cell` takes the column first, then the row. Column 1000 is the last one, and it is missing
    // in the row that was read before the table grew.
    EXPECT_EQ(testing::cell(t, 1000, 1), "t:x");
    EXPECT_EQ(testing::cell(t, 1000, 0), "-");
}

}  // namespace
}  // namespace hv::ingest
