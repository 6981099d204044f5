// Text and box helpers of the report canvas: line breaking, fitting, tracked widths, pills,
// the value format, continuation titles and the font lookup.
#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "report/boxes.hpp"
#include "report/fonts.hpp"
#include "report/frame.hpp"
#include "report/text.hpp"

namespace hv::report {
namespace {

// A canvas on a PDF surface that discards its output.
class TextTest : public ::testing::Test {
protected:
    TextTest() : surface_(cairo_pdf_surface_create_for_stream(nullptr, nullptr, PW, PH)), c(surface_, PH) {}
    ~TextTest() override { cairo_surface_destroy(surface_); }
    // Declared before c because members are initialised in declaration order and c is built from
    // this surface.
    cairo_surface_t* surface_;

public:
    Canvas c;
};

TEST_F(TextTest, OverlongWordStandsAloneAndIsNeverSplit) {
    const std::string word = "Supercalifragilisticexpialidocious";
    // Guards the premise: if the word fitted in 60, the checks below would say nothing about
    // overlong words.
    ASSERT_GT(c.width(word, "Body", 8), 60);
    // The short words on both sides matter: "ab" shows that the current line is closed before the
    // long word, and "cd ef" that normal filling resumes on a fresh line after it.
    const auto lines = _lines(c, "ab " + word + " cd ef", "Body", 8, 60);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ab");
    EXPECT_EQ(lines[1], word);
    EXPECT_EQ(lines[2], "cd ef");
}

TEST_F(TextTest, LinesAreGreedyAndCollapseWhiteSpace) {
    // Mixes leading and trailing blanks, a tab, and a newline with a space after it, so each kind
    // of gap has to collapse to one space.
    const std::string text =
        "  Distinct results\tare grouped into\n performance profiles with k-means++ on profit "
        "factor, recovery factor, Sharpe, drawdown, trade count and net profit.  ";
    const double max_w = 120;
    const auto lines = _lines(c, text, "Body", 7.6, max_w);
    // At least three lines are needed so that the greedy check in the loop runs more than once.
    ASSERT_GT(lines.size(), 2u);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(c.width(lines[i], "Body", 7.6), max_w) << lines[i];
        EXPECT_EQ(lines[i].find("  "), std::string::npos);
        EXPECT_NE(lines[i].front(), ' ');
        EXPECT_NE(lines[i].back(), ' ');
        if (i + 1 < lines.size()) {
            // The next line's first word would not have fitted on this one.
            const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
            // When the next line is a single word, find returns npos and substr takes the whole
            // line, so the comparison still holds.
            EXPECT_GT(c.width(lines[i] + " " + next_word, "Body", 7.6), max_w);
        }
        joined += (i ? " " : "") + lines[i];
    }
    // Joining the lines with single spaces must give back the whole text, which shows that no word
    // is lost, repeated or moved.
    EXPECT_EQ(joined,
              "Distinct results are grouped into performance profiles with k-means++ on profit "
              "factor, recovery factor, Sharpe, drawdown, trade count and net profit.");
}

TEST_F(TextTest, BlankTextGivesNoLinesAndWrapKeepsY) {
    EXPECT_TRUE(_lines(c, " \t\n ", "Body", 8, 100).empty());
    EXPECT_TRUE(_lines(c, "", "Body", 8, 100).empty());
    // With no lines to draw, the returned y is the one passed in.
    EXPECT_DOUBLE_EQ(_wrap(c, 42, 500, "   ", "Body", 8, INK, 100, 12), 500);
    EXPECT_DOUBLE_EQ(_wrap_h(c, "", "Body", 8, 100, 12), 0);
}

TEST_F(TextTest, WrapFallsByLeadingPerLine) {
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    // The line count is taken from _lines, not written out, so the test does not depend on where
    // the font's widths cause breaks.
    const auto n = _lines(c, text, "Body", 8, 50).size();
    ASSERT_GT(n, 1u);
    // y decreases down the page. Three lines at a leading of 11, for example, would give 500 - 33
    // = 467, and _wrap_h would report 33.
    EXPECT_DOUBLE_EQ(_wrap(c, 42, 500, text, "Body", 8, INK, 50, 11), 500 - 11.0 * n);
    EXPECT_DOUBLE_EQ(_wrap_h(c, text, "Body", 8, 50, 11), 11.0 * n);
}

TEST_F(TextTest, FitWrapTakesTheLargestSizeThatFits) {
    const std::string text =
        "This backtest is trustworthy enough to proceed to out-of-sample testing. Reliability "
        "68/100 (Good), medium overfitting risk. Recommended: tested pass #4187.";
    const double w = 243.28;
    const double h86 = _wrap_h(c, text, "Body", 8.6, w, 8.6 * 1.4);
    // The box is exactly as high as the text at 8.6, so this also pins the boundary: an equal
    // height counts as fitting.
    EXPECT_DOUBLE_EQ(_fit_wrap(c, 310, 600, text, "Body", w, h86), 600 - h86);

    // Room for exactly what 7.8 needs: the two larger sizes need more.
    const double h82 = _wrap_h(c, text, "Body", 8.2, w, 8.2 * 1.4);
    const double h78 = _wrap_h(c, text, "Body", 7.8, w, 7.8 * 1.4);
    // Without this gap in height, 8.2 might fit the same box and the next check could not tell the
    // two sizes apart.
    ASSERT_LT(h78, h82);
    EXPECT_DOUBLE_EQ(_fit_wrap(c, 310, 600, text, "Body", w, h78), 600 - h78);
}

TEST_F(TextTest, FitWrapFallsBackToTheLastSizeWithTighterLeading) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "overflowing words ";
    const double w = 200;
    const auto n = _lines(c, text, "Body", 7.4, w).size();
    // Makes sure that even 7.4 overflows at the usual leading of 1.4 times the size: 7.4 * 1.4 =
    // 10.36, so three lines already need 31.08.
    ASSERT_GT(n * 7.4 * 1.4, 30.0);
    const double y = _fit_wrap(c, 310, 600, text, "Body", w, 30);
    // 9.99 is 7.4 * 1.35, the tighter leading. The result counts all n lines, so the text is not
    // cut off at the box height of 30.
    EXPECT_NEAR(y, 600 - n * 9.99, 1e-9);
}

TEST(Fmt, GeneralFormat) {
    // Six significant digits with trailing zeros dropped: 123456.7 rounds to 123457. The exponent
    // form starts below 0.0001 and, for large values, at a million.
    const std::pair<double, const char*> cases[] = {
        {3.0, "3"},       {0.00001, "1e-05"}, {2e6, "2e+06"},  {14.0, "14"},
        {2.50, "2.5"},    {1.25, "1.25"},     {10.0, "10"},    {123456.7, "123457"},
        {0.0001, "0.0001"}, {-7.125, "-7.125"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(_fmt(v), want) << v;
}

TEST(Fmt, TextThatIsNotANumberPrintsAsItself) {
    EXPECT_EQ(_fmt(std::string_view("abc")), "abc");
    // A numeric prefix is not enough; the text has to be a number as a whole to be reformatted.
    EXPECT_EQ(_fmt(std::string_view("12abc")), "12abc");
    EXPECT_EQ(_fmt(std::string_view("")), "");
    EXPECT_EQ(_fmt(std::string_view("12.50")), "12.5");
    EXPECT_EQ(_fmt(std::string_view(" 3 ")), "3");
}

TEST_F(TextTest, TrackedWidthAddsTrackingBetweenCharactersOnly) {
    EXPECT_DOUBLE_EQ(tracked_width(c, "W", "Body", 9, 5.0), c.width("W", "Body", 9));
    // Counting gaps as length minus one would give -5.0 here, so empty text needs its own answer.
    EXPECT_DOUBLE_EQ(tracked_width(c, "", "Body", 9, 5.0), 0.0);
    EXPECT_DOUBLE_EQ(tracked_width(c, "ABC", "Body", 9, 2.0), c.width("ABC", "Body", 9) + 4.0);
    // A multi-byte character counts once.
    EXPECT_DOUBLE_EQ(tracked_width(c, "A·B", "Body", 9, 2.0), c.width("A·B", "Body", 9) + 4.0);
}

TEST_F(TextTest, WidthsComeFromTheFontMetrics) {
    const double w1 = c.width("MMMM", "Mono", 10);
    EXPECT_NEAR(w1, 4 * c.width("M", "Mono", 10), 1e-9);
    // DejaVu Sans Mono advances 1233/2048 em per glyph.
    EXPECT_NEAR(c.width("M", "Mono", 10), 10 * 1233.0 / 2048.0, 1e-6);
    EXPECT_NEAR(c.width("iiii", "Body", 12), 2 * c.width("ii", "Body", 12), 1e-9);
    EXPECT_GT(c.width("WWW", "Body", 12), c.width("iii", "Body", 12));
}

TEST_F(TextTest, TextInAnUnregisteredFontFailsTheDrawing) {
    EXPECT_THROW(c.text(42, 500, "x", "Fancy", 8, INK), std::runtime_error);
    EXPECT_THROW(c.width("x", "Fancy", 8), std::runtime_error);
}

TEST_F(TextTest, PillWidth) {
    EXPECT_DOUBLE_EQ(pill_width(c, ""), 20.0);
    EXPECT_DOUBLE_EQ(_pill(c, 10, 10, "", GREEN), 20.0);
    // A single letter has no gap, so no tracking is added to the fixed 20.
    EXPECT_DOUBLE_EQ(pill_width(c, "x"), 20 + c.width("X", "Body-Bold", 7.5));
    // The width is that of the upper-cased text with its tracking.
    EXPECT_DOUBLE_EQ(_pill(c, 10, 10, "good", GREEN),
                     20 + c.width("GOOD", "Body-Bold", 7.5) + 3 * 1.2);
}

TEST(Counted, SingularOnlyForOne) {
    EXPECT_EQ(counted("1", "trade"), "1 trade");
    EXPECT_EQ(counted("0", "trade"), "0 trades");
    // "1.5" and "11" begin with a 1 but still take the plural; only the exact text "1" is
    // singular.
    EXPECT_EQ(counted("1.5", "trade"), "1.5 trades");
    EXPECT_EQ(counted("11", "trading day"), "11 trading days");
    EXPECT_EQ(counted("1", "pass", "passes"), "1 pass");
    EXPECT_EQ(counted("1,250", "pass", "passes"), "1,250 passes");
}

TEST(Unbracketed, InnerBracketsBecomeCommas) {
    EXPECT_EQ(unbracketed("isolated peak (nearby settings much worse)"),
              "isolated peak, nearby settings much worse");
    // The closing bracket simply disappears when text follows it, without a second comma.
    EXPECT_EQ(unbracketed("few trades (12.0 per input) and a high PF"),
              "few trades, 12.0 per input and a high PF");
    EXPECT_EQ(unbracketed("plain text"), "plain text");
}

TEST(Upper, LatinLetters) {
    EXPECT_EQ(upper("Medium risk"), "MEDIUM RISK");
    EXPECT_EQ(upper("The5ers High Stakes (New)"), "THE5ERS HIGH STAKES (NEW)");
    // ß stays as it is, while é and ö change to their capitals.
    EXPECT_EQ(upper("café · größe"), "CAFÉ · GRÖßE");
    // ÷ lies among the lower-case Latin-1 letters in code order, so a plain shift by 0x20 would
    // turn it into ×.
    EXPECT_EQ(upper("tested pass #12 — ÷"), "TESTED PASS #12 — ÷");
}

TEST(ValidUtf8, BadBytesBecomeReplacementCharacters) {
    EXPECT_EQ(valid_utf8("plain · text — ✓"), "plain · text — ✓");
    // E9 announces a three-byte sequence, but "g" cannot continue it. Only the bad byte is
    // replaced, and the letters after it survive.
    EXPECT_EQ(valid_utf8("Strat\xe9gie"), "Strat\xEF\xBF\xBDgie");          // Latin-1 é
    EXPECT_EQ(valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");      // overlong form
    EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(valid_utf8("ab\xE2\x82"), "ab\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
    // cairo's text ends at a NUL, so one would cut the rest of the text off.
    EXPECT_EQ(valid_utf8(std::string_view("a\0b", 3)), "a\xEF\xBF\xBD" "b");
}

TEST_F(TextTest, InvalidTextIsMeasuredAndDrawnNotRejected) {
    EXPECT_GT(c.width("Strat\xe9gie", "Body", 8), c.width("Stratgie", "Body", 8));
    c.text(42, 500, "Strat\xe9gie", "Body", 8, INK);
    c.tracked_text(42, 480, "\xff\xfe", "Body", 8, INK, 1.0);
    // cairo keeps an invalid string as a lasting error on its context rather than failing the
    // call, so the state is checked after both drawings.
    EXPECT_NO_THROW(c.check());
}

TEST(ContinuedTitle, SuffixIsNeverDoubled) {
    EXPECT_EQ(continued_title("Readiness & Method"), "Readiness & Method (cont.)");
    EXPECT_EQ(continued_title("Readiness & Method (cont.)"), "Readiness & Method (cont.)");
    // Repeated suffixes are reduced to one, not merely left alone.
    EXPECT_EQ(continued_title("A (cont.) (cont.)"), "A (cont.)");
}

TEST(Fonts, EveryRoleIsADejaVuFile) {
    _register_fonts();
    const std::pair<const char*, const char*> want[] = {
        {"Disp", "DejaVuSerif.ttf"},           {"Disp-Bold", "DejaVuSerif-Bold.ttf"},
        {"Body", "DejaVuSans.ttf"},            {"Body-Bold", "DejaVuSans-Bold.ttf"},
        {"Mono", "DejaVuSansMono.ttf"},        {"Mono-Bold", "DejaVuSansMono-Bold.ttf"},
    };
    for (const auto& [role, file] : want) {
        EXPECT_EQ(std::filesystem::path(font_file(role)).filename(), file) << role;
        EXPECT_NE(font_face(role), nullptr) << role;
    }
    // The lookup itself answers an unknown role with null; it is the canvas that throws.
    EXPECT_EQ(font_face("Fancy"), nullptr);
}

TEST(Fonts, RegisteringAgainChangesNothing) {
    cairo_font_face_t* before = font_face("Body");
    _register_fonts();
    _register_fonts();
    EXPECT_EQ(font_face("Body"), before);
}

TEST(Fonts, PreferredFileInALaterFolderBeatsAFallbackInAnEarlierOne) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("hv_fonts_" + std::to_string(::getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    // The content is a dummy, so the lookup has to work from file names alone. Each temporary
    // stream closes at the end of its statement, so the files exist before the search.
    std::ofstream(root / "a" / "DejaVuSerif.ttf") << "x";
    std::ofstream(root / "b" / "DejaVuSerif-Bold.ttf") << "x";
    const std::vector<std::string> folders = {(root / "a").string(), (root / "b").string()};
    // Name order outranks folder order: the bold file is sought in a and then b before the regular
    // file in a is considered.
    EXPECT_EQ(find_font_file({"DejaVuSerif-Bold.ttf", "DejaVuSerif.ttf"}, folders),
              (root / "b" / "DejaVuSerif-Bold.ttf").string());
    EXPECT_EQ(find_font_file({"DejaVuSerif.ttf"}, folders),
              (root / "a" / "DejaVuSerif.ttf").string());
    // An empty string means that no folder holds any of the names.
    EXPECT_EQ(find_font_file({"Missing.ttf"}, folders), "");
    fs::remove_all(root);
}

}  // namespace
}  // namespace hv::report
