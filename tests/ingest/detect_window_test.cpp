/*
 * Checks how detect_window finds a test period and a symbol label in the first bytes of an export.
 * Most cases run through one parameterized test that compares start, end and label; the plain
 * tests after it cover the size of the searched head and the decoding of odd bytes. A title with
 * content decides alone, even when it has no dates; without one, the range is looked for in the
 * leading text and gives no label. Dates come back with dashes whatever separator they had, and
 * nothing found means empty fields, not an error.
 */
#include <string>

#include <gtest/gtest.h>

#include "ingest/detect_window.hpp"

namespace hv::ingest {

using core::Window;
namespace {

// One input and the window expected from it. The name becomes part of the test's name, so it must
// be unique and made of letters, digits and underscores.
struct WindowCase {
    std::string name;
    std::string bytes;
    std::string start, end, label;
};

class DetectWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(DetectWindow, Finds) {
    const auto& c = GetParam();
    Window w = detect_window(c.bytes, "");
    EXPECT_EQ(w.start, c.start);
    EXPECT_EQ(w.end, c.end);
    EXPECT_EQ(w.label, c.label);
}

// Longer than the 600 characters searched when there is no title, so a range placed after it is
// out of reach.
const std::string kPad(700, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectWindow,
    ::testing::Values(
        WindowCase{"title", "<Workbook><Title>ZuriRur XAUUSD,H1 2025.12.01-2026.04.30</Title>",
                   "2025-12-01", "2026-04-30", "XAUUSD,H1"},
        WindowCase{"csv_head", "Pass,Profit\n# ZuriRur XAUUSD,H1 2025.12.01-2026.04.30\n1,2\n",
                   "2025-12-01", "2026-04-30", ""},
        WindowCase{"lower_case_symbol", "<Title>EA XAUUSD.r,H1 2024.01.01-2024.02.01</Title>",
                   "2024-01-01", "2024-02-01", ""},
        WindowCase{"spaced_label_and_en_dash",
                   "<title>EA EURUSD , M15 2024/01/02 \xE2\x80\x93 2024-03-04</TITLE>",
                   "2024-01-02", "2024-03-04", "EURUSD,M15"},
        WindowCase{"timeframe_with_three_digits", "<Title>X EURUSD,M123 2024.01.01-2024.02.01</Title>",
                   "2024-01-01", "2024-02-01", ""},
        WindowCase{"monthly_word_is_no_timeframe",
                   "<Title>BWtrade NZDCHF,Monthly 2024.06.01-2024.06.17</Title>", "2024-06-01",
                   "2024-06-17", ""},
        WindowCase{"symbol_with_at_sign_is_not_matched",
                   "<Title>SMC WIN@,M15 2020.01.01-2023.10.02</Title>", "2020-01-01",
                   "2023-10-02", ""},
        WindowCase{"title_without_dates_ignores_the_rest",
                   "<Title>no dates</Title> 2024.01.01-2024.02.01", "", "", ""},
        WindowCase{"date_beyond_600_chars", kPad + " 2024.01.01-2024.02.01", "", "", ""},
        WindowCase{"month_not_validated", "run 2024.13.45-2024.14.99", "2024-13-45",
                   "2024-14-99", ""},
        WindowCase{"no_range", "2024.01.01 to 2024.02.01", "", "", ""},
        WindowCase{"first_title_with_content_wins",
                   "<title>a<b></title><Title>EA GBPUSD,D1 2023.01.01 - 2023.06.30</Title>",
                   "2023-01-01", "2023-06-30", "GBPUSD,D1"},
        WindowCase{"empty", "", "", "", ""}),
    [](const auto& tc) { return tc.param.name; });

TEST(DetectWindow, TitleBeyondHeadIsNotSeen) {
    // The padding alone fills the head that is searched for a title, so even a complete title
    // after it must have no effect.
    std::string bytes(8000, ' ');
    bytes += "<Title>EA EURUSD,H1 2024.01.01-2024.02.01</Title>";
    EXPECT_TRUE(detect_window(bytes).empty());
}

TEST(DetectWindow, InvalidBytesAreDroppedNotFatal) {
    Window w = detect_window("\xFF\xFE\x80<Title>\xC3 EA EURUSD,H4 2024.01.01-2024.02.01</Title>");
    // Starts with a UTF-16 mark, so these bytes decode as UTF-16 and hold no title.
    EXPECT_TRUE(w.empty());
    // Without the UTF-16 mark the stray bytes are dropped one by one. The lone 0xC3 inside the
    // title must not swallow the space after it, or the symbol would run into the word before it
    // and the label would be lost.
    w = detect_window("\x80\x81<Title>EA\xC3 EURUSD,H4 2024.01.01-2024.02.01</Title>");
    EXPECT_EQ(w.start, "2024-01-01");
    EXPECT_EQ(w.label, "EURUSD,H4");
}

TEST(DetectWindow, ReadsUtf16Exports) {
    std::string ascii = "<Title>EA EURUSD,H4 2024.01.01-2024.02.01</Title>";
    // Builds little-endian UTF-16 by hand: the mark FF FE, then each ASCII character followed by a
    // zero byte, so "<" becomes 3C 00. This works only for ASCII, which is all the title holds.
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    Window w = detect_window(bytes);
    EXPECT_EQ(w.start, "2024-01-01");
    EXPECT_EQ(w.end, "2024-02-01");
    EXPECT_EQ(w.label, "EURUSD,H4");
}

}  // namespace
}  // namespace hv::ingest
