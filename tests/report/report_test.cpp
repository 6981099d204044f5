// Whole reports read back with poppler-utils and qpdf: page counts and continuations, footers,
// title, embedded fonts, structure and the key texts of every page.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "report/build.hpp"
#include "report/fonts.hpp"
#include "report/names.hpp"
#include "report/fixture.hpp"
#include "report/pdf_tools.hpp"
#include "sentence_numbers.hpp"

namespace hv::report {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::sample_oos;
using testing::sample_result;
using testing::sample_sims;

using testing::run;

// Line breaks from pdftotext depend on where the layout wraps; turning each run of whitespace into
// one blank lets a test look for a sentence without knowing its wraps.
std::string collapse(const std::string& s) {
    return std::regex_replace(s, std::regex("\\s+"), " ");
}

std::string no_space(const std::string& s) {
    return std::regex_replace(s, std::regex("\\s+"), "");
}

// A built report read back once: its page count and the text of every page, in drawing order.
struct Pdf {
    std::string path;
    // Stays -1 when pdfinfo prints no page count, for instance for an unreadable file, so a
    // page-count check fails instead of passing by chance.
    int pages = -1;
    std::vector<std::string> texts;  // [0] is page 1

    // Reads through the member `path`, since `p` has been moved from by then. pdftotext ends a
    // page with a form feed, so splitting there gives one entry per page and no empty one at the
    // end; `-raw` keeps a table row's cells together in drawing order.
    explicit Pdf(std::string p) : path(std::move(p)) {
        std::smatch m;
        const std::string info = run("pdfinfo '" + path + "'");
        if (std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) pages = std::stoi(m[1]);
        std::stringstream all(run("pdftotext -raw '" + path + "' -"));
        std::string page;
        while (std::getline(all, page, '\f')) texts.push_back(page);
    }
    // Pages count from 1, as in the footers. A page that does not exist reads as empty text, so a
    // check that something is absent also succeeds there: check the page count first.
    std::string text(int page) const {
        return page >= 1 && page <= static_cast<int>(texts.size()) ? texts[page - 1] : "";
    }
    // Whether the page shows `s`, with line breaks read as blanks.
    bool has(int page, const std::string& s) const {
        // Only the page side is collapsed, so `s` itself must use single blanks.
        return collapse(text(page)).find(s) != std::string::npos;
    }
    // Tracked capitals come out letter by letter: compare without any blanks.
    bool has_tracked(int page, const std::string& s) const {
        // Both sides lose their blanks, so this cannot tell whether words are properly spaced,
        // just whether the letters follow each other.
        return no_space(text(page)).find(no_space(s)) != std::string::npos;
    }
};

// Gives each test a folder of its own, and shares one full report among the tests that merely read
// it.
class ReportTest : public ::testing::Test {
protected:
    // The process id keeps parallel runs apart and the test name keeps tests apart. Clearing first
    // matters where an earlier process with the same id died before its teardown.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hv_report_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Without a `name` the file is called after the report id, so two such builds in one test
    // write to the same path; pass names to keep both. The extras default to none, which leaves
    // the challenge page to the strategy level.
    Pdf build(const core::EvalResult& r, const ReportExtras& x = {}, const std::string& name = "") {
        const std::string path = (dir / ((name.empty() ? r.report_id : name) + ".pdf")).string();
        EXPECT_EQ(build_report(r, path, x), path);
        return Pdf(path);
    }

    // The 7-page report of the sample (challenge page and comparison), built once for the suite.
    static const Pdf& full_report() {
        // Built at the first call and kept for the process, since a build and its read-back are
        // slow. The file must outlive the single tests because some run pdfinfo, qpdf or pdffonts
        // on it again, so it lies outside `dir`, which each teardown deletes.
        static const Pdf pdf = [] {
            const fs::path path = fs::temp_directory_path() /
                                  ("hv_report_full_" + std::to_string(::getpid()) + ".pdf");
            ReportExtras x;
            x.sims = sample_sims();
            x.sims_1pct = sample_sims();
            x.oos = sample_oos();
            build_report(sample_result(), path.string(), x);
            return Pdf(path.string());
        }();
        return pdf;
    }
    // The name must match the one used in `full_report`. If no selected test asked for that
    // report, there is no file and `remove` simply returns false.
    static void TearDownTestSuite() {
        fs::remove(fs::temp_directory_path() / ("hv_report_full_" + std::to_string(::getpid()) + ".pdf"));
    }

    fs::path dir;
};

TEST_F(ReportTest, FivePagesWithoutChallengeComparisonOrFirm) {
    core::EvalResult r = sample_result(6, false);
    // The hex escape ends before the "g", which is no hex digit, so exactly one byte E9 is stored.
    // Alone it is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD expected below.
    r.source_name = "Strat\xe9gie_EURUSD.csv";  // a Latin-1 file name prints, marked
    const Pdf pdf = build(r);
    EXPECT_TRUE(pdf.has(1, "Source · Strat\xEF\xBF\xBDgie_EURUSD.csv"));
    EXPECT_EQ(pdf.pages, 5);
    const char* titles[] = {"EXECUTIVE SUMMARY", "RECOMMENDED OOS INPUTS", "OUT-OF-SAMPLE PLAN",
                            "DIAGNOSTICS", "READINESS & METHOD"};
    // Titles are compared without blanks, footers with them. The "/5" also proves that the total
    // was known when the first page was drawn.
    for (int p = 1; p <= 5; ++p) {
        EXPECT_TRUE(pdf.has_tracked(p, titles[p - 1])) << p;
        EXPECT_TRUE(pdf.has(p, "keldmark.example · " + std::to_string(p) + "/5")) << p;
        EXPECT_TRUE(pdf.has(p, "TVX-HV-1A2B3C4D · 2026-12-20")) << p;
        EXPECT_TRUE(pdf.has(p, "Not investment advice · Past performance does not guarantee future results"));
    }
    // Without a firm limit: no firm phrases, no alternative box, no firm-fit column.
    EXPECT_FALSE(pdf.has(1, "filtered to keep drawdown"));
    // These absences mean something because the loop above already found text on pages 1 to 4, so
    // they are not just empty reads.
    EXPECT_FALSE(pdf.has(2, "Highest-scoring profile"));
    EXPECT_FALSE(pdf.has(3, "inside 90% of"));
    EXPECT_FALSE(pdf.has(4, "FIRM FIT"));
}

TEST_F(ReportTest, SevenPagesCarryTrueTotalsTitleAuthorAndCleanStructure) {
    // Five standing pages plus the challenge page and the comparison make 7; the assert stops here
    // because later checks would only repeat the same failure.
    const Pdf& pdf = full_report();
    ASSERT_EQ(pdf.pages, 7);
    for (int p = 1; p <= 7; ++p)
        EXPECT_TRUE(pdf.has(p, "keldmark.example · " + std::to_string(p) + "/7")) << p;
    const std::string info = run("pdfinfo '" + pdf.path + "'");
    EXPECT_NE(info.find("Title:           TVX Halvenor — TVX-HV-1A2B3C4D"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Keldmark"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       595.276 x 841.89 pts (A4)"), std::string::npos) << info;

    // `run` leaves the status alone if the command cannot be started, so beginning at -1 makes
    // that case fail too. Otherwise it is the raw `pclose` value, which is 0 only for a normal
    // exit with code 0.
    int status = -1;
    const std::string check = run("qpdf --check '" + pdf.path + "'", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
}

TEST_F(ReportTest, AllSixFontRolesAreEmbeddedDejaVuSubsets) {
    const Pdf& pdf = full_report();
    const std::string fonts = run("pdffonts '" + pdf.path + "'");
    // The pattern demands a blank after the name, so "DejaVuSans" cannot be satisfied by
    // "DejaVuSans-Bold" or "DejaVuSansMono", which begin the same way.
    for (const char* name : {"DejaVuSerif", "DejaVuSerif-Bold", "DejaVuSans", "DejaVuSans-Bold",
                             "DejaVuSansMono", "DejaVuSansMono-Bold"}) {
        // A subset carries a six-letter tag; "emb sub" both yes.
        const std::regex line(std::string("[A-Z]{6}\\+") + name + "\\s+.*\\syes\\s+yes\\s");
        EXPECT_TRUE(std::regex_search(fonts, line)) << name << "\n" << fonts;
    }
    EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;  // nothing left unembedded
}

// Follows renamed inputs through the source line, the inputs table and the plan's list, then
// checks which fonts the file carries.
TEST_F(ReportTest, ChineseAndJapaneseNamesPrintInTheEmbeddedFallbackFont) {
    // The fallback comes from the machine, not from the report code; where it is absent there is
    // nothing to test, so the test is skipped rather than failed.
    if (fallback_face() == nullptr) GTEST_SKIP() << "no CJK fallback font installed";
    core::EvalResult r = sample_result();
    r.source_name = "黄金策略_优化结果.xml";
    r.params[0].name = "止损点数";
    r.params[1].name = "移動平均期間";
    // The driver list keeps its own copy of the name; without this line page 3 would still show
    // the sample's old one.
    r.dd_drivers = {r.params[1].name};
    const Pdf pdf = build(r);
    EXPECT_TRUE(pdf.has(1, "Source · 黄金策略_优化结果.xml")) << pdf.text(1);
    EXPECT_TRUE(pdf.has(2, "止损点数 10 ")) << pdf.text(2);
    EXPECT_TRUE(pdf.has(2, "移動平均期間 12.5 ")) << pdf.text(2);
    EXPECT_TRUE(pdf.has(3, "Drawdown drivers — keep fixed 移動平均期間")) << pdf.text(3);
    // The fallback is embedded as a subset, next to the DejaVu subsets.
    const std::string fonts = run("pdffonts '" + pdf.path + "'");
    // `\S*` allows for a suffix after the family name, while the six capitals and "+" are what
    // marks a subset.
    EXPECT_TRUE(std::regex_search(fonts, std::regex("[A-Z]{6}\\+DroidSansFallback\\S*\\s+.*\\syes\\s+yes\\s")))
        << fonts;
    EXPECT_TRUE(std::regex_search(fonts, std::regex("[A-Z]{6}\\+DejaVuSans\\s"))) << fonts;
    // A report without such names embeds no fallback at all.
    EXPECT_EQ(run("pdffonts '" + full_report().path + "'").find("Droid"), std::string::npos);
}

// Expected texts go through `shown_name` itself, so this test checks that the lists agree with one
// another; the exact cut is fixed in the tests of that function.
TEST_F(ReportTest, LongNamesReadTheSameInEveryList) {
    core::EvalResult r = sample_result(6);
    for (std::size_t i = 0; i < r.params.size(); ++i)
        r.params[i].name = "Very_Long_Input_Name_For_The_Trailing_Stop_Distance_" + std::to_string(i);
    // Every list gets a different input, so a name found in one place cannot stand in for another.
    r.no_effect = {r.params[5].name};
    r.edge_inputs = {r.params[2].name};
    r.dd_drivers = {r.params[1].name};
    r.strategy_level = "caution";
    r.strategy_flags = Json::array({Json{{"title", "Many simultaneous positions"},
                                         {"inputs", Json::array({r.params[4].name})}}});
    // Simulations add the challenge page as page 6, where the flagged inputs are printed.
    ReportExtras x;
    x.sims = sample_sims();
    const Pdf pdf = build(r, x);
    for (std::size_t i = 0; i < r.params.size(); ++i)
        EXPECT_TRUE(pdf.has(2, shown_name(r.params[i].name) + " ")) << i << pdf.text(2);
    EXPECT_TRUE(pdf.has(3, "No effect — remove or fix " + shown_name(r.no_effect[0])));
    EXPECT_TRUE(pdf.has(3, "Best value at range edge — widen " + shown_name(r.edge_inputs[0])));
    EXPECT_TRUE(pdf.has(3, "Drawdown drivers — keep fixed " + shown_name(r.dd_drivers[0])));
    EXPECT_TRUE(pdf.has(6, "Flagged inputs: " + shown_name(r.params[4].name)));
    // The cut takes out the middle: "Very_Long_Input_Nam…istance_0" no longer contains this piece,
    // while an uncut name would.
    EXPECT_FALSE(pdf.has(2, "Trailing_Stop_Distance_"));  // never the whole name
}

// Samples the wording and the figures of all seven pages. A failure here points to a changed text,
// a changed number format or a text that moved to another page.
TEST_F(ReportTest, KeyTextsOfEveryPage) {
    const Pdf& pdf = full_report();
    // Summary
    EXPECT_TRUE(pdf.has(1, "Source · EURUSD_H1_optimization.xml"));
    EXPECT_TRUE(pdf.has_tracked(1, "TEST WINDOW"));
    EXPECT_TRUE(pdf.has(1, "2021-01-04 to 2024-12-31"));
    EXPECT_TRUE(pdf.has(1, "12,480 passes · 3,120 distinct results · 5 profiles"));
    EXPECT_TRUE(pdf.has(1, "Recommended: tested pass #4187 (PF 1.71, DD 6.8%, 431 trades)"));
    EXPECT_TRUE(pdf.has_tracked(1, "MEDIUM RISK"));
    EXPECT_TRUE(pdf.has_tracked(1, "GOOD"));
    EXPECT_TRUE(pdf.has(3, "~0.41"));  // the trade-frequency chip
    EXPECT_TRUE(pdf.has(3, "≥ 8.5"));  // net per trade: 0.4 x 9120.5 / 431
    // 9120.5 / 431 is 21.16, shown with one decimal; the floor of 8.5 above is 0.4 of the
    // unrounded value.
    EXPECT_TRUE(pdf.has_tracked(3, "NET/TRADE · IS 21.2"));
    for (const char* chip : {"1.62", "7.9%", "412", "3.41", "1.18", "72/100"})
        EXPECT_TRUE(pdf.has(1, chip)) << chip;
    EXPECT_TRUE(pdf.has(1, "(2,210 of 12,480 passes;"));
    EXPECT_TRUE(pdf.has(1, "filtered to keep drawdown inside FTMO (2-Step)'s 10% max loss"));
    // Inputs
    EXPECT_TRUE(pdf.has(2, "Tested result: PF 1.71 · Max DD 6.8% · 431 trades · Net 9,120 · Composite 78/100"));
    // Name, value, range, impact and note are five cells of one row; they read as one string
    // because they are drawn one after another.
    EXPECT_TRUE(pdf.has(2, "Input_2 12.5 9 – 17 Medium · 23.4% DD driver"));
    EXPECT_TRUE(pdf.has(2, "range max"));
    // Two sets of figures describe the higher-scoring profile: this line gives its central pass,
    // the next check the profile itself, so PF 2.11 and PF 2.05 do not contradict each other.
    EXPECT_TRUE(pdf.has(2, "Its central tested pass is #977 (PF 2.11, DD 10.9%)."));
    EXPECT_TRUE(pdf.has(2, "PF 2.05, DD 11.2% (310 distinct results) exceeds the 10% max loss"));
    // Out-of-sample plan
    EXPECT_TRUE(pdf.has(3, "1. Load tested pass #4187 exactly as listed."));
    EXPECT_TRUE(pdf.has(3, "≥ 1.28"));  // 1 + 0.4 x 0.71
    // The firm side wins: 1.5 x 6.8 = 10.2 is above 0.9 x 10 = 9, which is why the next text
    // explains the cap by the firm's limit.
    EXPECT_TRUE(pdf.has(3, "≤ 9.0%"));  // min(10.2, 9)
    EXPECT_TRUE(pdf.has(3, "inside 90% of FTMO (2-Step)'s 10% max loss"));
    EXPECT_TRUE(pdf.has(3, "Drawdown drivers — keep fixed Input_2"));
    // Diagnostics
    EXPECT_TRUE(pdf.has(4, "#2 recommended 750 2600 1.75 8.0 390 70 fits"));
    EXPECT_TRUE(pdf.has(4, "#1 top score"));
    EXPECT_TRUE(pdf.has(4, "FIRM FIT"));
    // Readiness
    EXPECT_TRUE(pdf.has(5, "Range edges"));
    EXPECT_TRUE(pdf.has(5, "2021-01-04 to 2024-12-31"));
    EXPECT_TRUE(pdf.has(5, "Few trades per optimized input"));
    EXPECT_TRUE(pdf.has_tracked(5, "YOUR NEXT STEP: CONFIRM ON OUT-OF-SAMPLE DATA"));
    EXPECT_TRUE(pdf.has_tracked(5, "KELDMARK.EXAMPLE"));
    // Challenge
    EXPECT_TRUE(pdf.has(6, "Monte Carlo of 8,000 simulated evaluations per firm"));
    EXPECT_TRUE(pdf.has(6, "0.41 trades per trading day (431 trades over 1008 trading days)"));
    // This sentence comes from the second set, `sims_1pct`; the panels below it use `sims`.
    EXPECT_TRUE(pdf.has(6, "At a flat 1% risk per trade instead: FTMO 2-Step 48.1%, The5ers High Stakes (New) 22.6%."));
    EXPECT_TRUE(pdf.has(6, "THE5ERS HIGH STAKES (NEW)"));
    EXPECT_TRUE(pdf.has(6, "~179 trading days to pass both"));
    EXPECT_TRUE(pdf.has(6, "Usually breaches on max drawdown"));
    // Out-of-sample
    EXPECT_TRUE(pdf.has(7, "PARTLY HOLDS"));
    EXPECT_TRUE(pdf.has(7, "58%"));
    EXPECT_TRUE(pdf.has(7, "Trades 431 152"));  // trade counts print without ".0"
    // The dash stands where the comparison has no value for a metric. This table shows 9120.5 in
    // full, where page 2 shows 9,120.
    EXPECT_TRUE(pdf.has(7, "Net profit 9120.5 —"));
    EXPECT_TRUE(pdf.has(7, "OOS source: EURUSD_H1_2025.csv · median of 3 runs"));
    EXPECT_TRUE(pdf.has(7, "size down before trusting this live."));
}

// Metrics from the file at the edges of the double range, or with more digits than a sentence
// should show: every text of the report keeps to 6 significant digits (the input values and
// the out-of-sample table, which show the values themselves, hold ordinary numbers here).
TEST_F(ReportTest, NumbersFromTheFileShowAtMostSixSignificantDigits) {
    struct Case {
        const char* name;
        double value;
        const char* verdict;  // the summary's recommended pass
        const char* tested;   // the inputs page's tested result
    };
    // 1e308 lies just under the largest double, about 1.8e308, so doubling it would overflow.
    // 1e-300 is above zero yet prints as 0. The long number becomes 123.457 million, exactly six
    // digits.
    const Case cases[] = {
        {"huge", 1e308, "Recommended: tested pass #4187 (PF 1e+308, DD 1e+308%, 1e+308 trades)",
         "Tested result: PF 1e+308 · Max DD 1e+308% · 1e+308 trades · Net 1e+308"},
        {"tiny", 1e-300, "Recommended: tested pass #4187 (PF 0.00, DD 0.0%, 0 trades)",
         "Tested result: PF 0.00 · Max DD 0.0% · 0 trades · Net 0"},
        {"long", 123456789.123,
         "Recommended: tested pass #4187 (PF 123.457 million, DD 123.457 million%, 123.457 million trades)",
         "Tested result: PF 123.457 million · Max DD 123.457 million% · 123.457 million trades · Net 123.457 million"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, because `with_metrics_at` receives a pointer to this comparison
        // and the value of one case must not carry over.
        ReportExtras x;
        x.sims = sample_sims();
        x.oos = sample_oos();
        // The sub-score details are sentences of the evaluation, tested there.
        const core::EvalResult r = testing::with_metrics_at(sample_result(), c.value, &*x.oos);
        const Pdf pdf = build(r, x, c.name);
        // Stops before the page checks: a missing page reads as empty text and would trivially
        // hold no long number.
        ASSERT_EQ(pdf.texts.size(), 7u) << c.name;
        EXPECT_TRUE(pdf.has(1, c.verdict)) << c.name << "\n" << pdf.text(1);
        EXPECT_TRUE(pdf.has(2, c.tested)) << c.name << "\n" << pdf.text(2);
        for (int page = 1; page <= pdf.pages; ++page)
            EXPECT_LE(hv::test_numbers::most_significant_digits(pdf.text(page)), 6u)
                << c.name << ", page " << page << ":\n" << pdf.text(page);
    }
}

TEST_F(ReportTest, ThirtyInputsFitThirtyOneContinue) {
    // Thirty rows fit the first page; the legend below them moves on alone.
    core::EvalResult r30 = sample_result(30);
    // Names and sources are cut only past their limits: 30 and 59 characters stay whole
    // (small counts leave the source line room for 59 narrow characters).
    r30.n_passes = r30.n_distinct = 900;
    // Lowercase letters are chosen since the cut also depends on width; 30 wide capitals would be
    // shortened although the count is within the limit.
    r30.params[0].name = std::string(30, 'n');
    r30.source_name = std::string(55, 's') + ".csv";
    // Six pages instead of five: the rows fill page 2 and push the legend to page 3.
    const Pdf thirty = build(r30, {}, "thirty");
    ASSERT_EQ(thirty.pages, 6);
    EXPECT_TRUE(thirty.has(2, std::string(30, 'n') + " 10 "));
    EXPECT_TRUE(thirty.has(1, "Source · " + std::string(55, 's') + ".csv"));
    EXPECT_TRUE(thirty.has(2, "Input_30 "));
    EXPECT_TRUE(thirty.has_tracked(3, "RECOMMENDED OOS INPUTS (CONT.)"));
    // No rows are left for page 3, so the column header is not repeated above the legend.
    EXPECT_FALSE(thirty.has(3, "PARAMETER RECOMMENDED"));
    EXPECT_TRUE(thirty.has(3, "Use these values together"));

    // One input more than fits. The page count stays 6, as the 31st row goes onto the continuation
    // that the legend needed anyway.
    core::EvalResult r31 = sample_result(31);
    r31.n_passes = r31.n_distinct = 900;
    r31.params[0].name = std::string(29, 'n') + "xy";  // 31 characters: 28 around an ellipsis
    r31.source_name = std::string(56, 's') + ".csv";   // 60 characters: 57 and three dots
    const Pdf pdf = build(r31, {}, "thirty-one");
    ASSERT_EQ(pdf.pages, 6);
    EXPECT_TRUE(pdf.has(2, std::string(19, 'n') + "…" + std::string(7, 'n') + "xy 10 "));
    EXPECT_FALSE(pdf.has(2, std::string(29, 'n')));
    // Four dots, not three: the 57 characters kept are the 56 letters and the dot of ".csv", and
    // the three dots of the cut follow.
    EXPECT_TRUE(pdf.has(1, "Source · " + std::string(56, 's') + "...."));
    EXPECT_TRUE(pdf.has_tracked(3, "RECOMMENDED OOS INPUTS (CONT.)"));
    // A fresh header bar, then the 31st row.
    EXPECT_TRUE(pdf.has(3, "PARAMETER RECOMMENDED ROBUST RANGE IMPACT NOTE Input_31 85 38 – 104"));
    EXPECT_FALSE(pdf.has(2, "Input_31"));
    EXPECT_TRUE(pdf.has(2, "Input_30 "));
    // Pages after the inputs move back by one, and the last footer must count the continuation
    // too.
    EXPECT_TRUE(pdf.has_tracked(4, "OUT-OF-SAMPLE PLAN"));
    EXPECT_TRUE(pdf.has(6, "6/6"));
}

// Guards against building the second continuation's title from the first one's, which would print
// the suffix twice.
TEST_F(ReportTest, SecondContinuationKeepsOneSuffix) {
    // 30 rows on the first page, 32 on each continuation: 70 inputs need three pages.
    const Pdf pdf = build(sample_result(70));
    ASSERT_EQ(pdf.pages, 7);
    for (int p = 3; p <= 4; ++p) {
        const std::string t = no_space(pdf.text(p));
        EXPECT_NE(t.find("RECOMMENDEDOOSINPUTS(CONT.)"), std::string::npos) << p;
        EXPECT_EQ(t.find("(CONT.)(CONT.)"), std::string::npos) << p;
    }
    // 30 + 32 = 62 is the last row of page 3. The other 8 rows and the legend stand on page 4, and
    // the four remaining standard pages bring the total to 7.
    EXPECT_TRUE(pdf.has(3, "Input_62"));
    EXPECT_TRUE(pdf.has(4, "Input_63"));
    EXPECT_TRUE(pdf.has(4, "Use these values together"));
}

// Twenty warnings of two lines each overflow page 5. Checking the first and the last shows that
// the list really is split between the pages.
TEST_F(ReportTest, LongWarningsContinueTheReadinessPage) {
    core::EvalResult r = sample_result();
    r.warnings.clear();
    for (int i = 0; i < 20; ++i)
        r.warnings.push_back("Warning " + std::to_string(i + 1) +
                             ": the recommended profile is small and its trade count is low, so "
                             "the out-of-sample test carries more weight than usual.");
    const Pdf pdf = build(r);
    ASSERT_EQ(pdf.pages, 6);
    EXPECT_TRUE(pdf.has_tracked(6, "READINESS & METHOD (CONT.)"));
    EXPECT_TRUE(pdf.has(5, "Warning 1:"));
    EXPECT_TRUE(pdf.has(6, "Warning 20:"));
    // A warning moves whole: both of its lines stand on one page.
    for (const auto& w : r.warnings) EXPECT_TRUE(pdf.has(5, w) || pdf.has(6, w)) << w;
    // The methodology and the call to action follow the warnings onto the last page.
    EXPECT_FALSE(pdf.has_tracked(5, "YOUR NEXT STEP"));
    EXPECT_TRUE(pdf.has_tracked(6, "YOUR NEXT STEP"));
    EXPECT_TRUE(pdf.has(6, "Duplicate results (the same outcome"));
}

TEST_F(ReportTest, MethodologyMovesWithTheCallToAction) {
    // Twelve one-line warnings still fit the first page; the methodology no longer does.
    core::EvalResult r = sample_result();
    r.warnings.assign(12, "Short caution.");
    const Pdf pdf = build(r);
    ASSERT_EQ(pdf.pages, 6);
    // The text is collapsed once and searched twice; the second search must find nothing, as the
    // methodology is moved whole and not split.
    const std::string p5 = collapse(pdf.text(5));
    EXPECT_NE(p5.find("Short caution."), std::string::npos);
    EXPECT_EQ(p5.find("Duplicate results"), std::string::npos);
    EXPECT_FALSE(pdf.has_tracked(5, "YOUR NEXT STEP"));
    EXPECT_TRUE(pdf.has(6, "Duplicate results (the same outcome"));
    EXPECT_TRUE(pdf.has_tracked(6, "YOUR NEXT STEP"));
    // The warnings had room on page 5, so none may be repeated or carried over with the
    // methodology.
    EXPECT_FALSE(pdf.has(6, "Short caution."));
}

// An "unfit" level is enough to bring the challenge page even without simulations; that page then
// carries the warning box in place of odds.
TEST_F(ReportTest, UnfitStrategyWithoutSimulationsGetsTheWithheldBoxAndNoComparisonPage) {
    core::EvalResult r = sample_result();
    r.strategy_level = "unfit";
    r.strategy_headline = "Martingale sizing detected: prop firms prohibit it.";
    // "GridStep" is listed under both flags but must be named once, in the order of first
    // appearance: LotMultiplier, GridStep, MaxOrders.
    r.strategy_flags = Json::array({Json{{"inputs", Json::array({"LotMultiplier", "GridStep"})}},
                                    Json{{"inputs", Json::array({"GridStep", "MaxOrders"})}}});
    ReportExtras x;
    x.oos = Json{{"error", "Could not read the file: bad"}};  // a failed comparison: no page
    const Pdf pdf = build(r, x);
    // Five standing pages and the challenge page; a comparison holding an error adds none.
    ASSERT_EQ(pdf.pages, 6);
    EXPECT_TRUE(pdf.has(6, "NOT SUITABLE FOR PROP-FIRM CHALLENGES"));
    EXPECT_TRUE(pdf.has(6, "Flagged inputs: LotMultiplier, GridStep, MaxOrders"));
    EXPECT_TRUE(pdf.has(6, "Challenge outlook: not recommended"));
    EXPECT_FALSE(pdf.has(6, "Monte Carlo"));
}

TEST_F(ReportTest, CautionWithSimulationsShowsBannerOddsAndCaveat) {
    core::EvalResult r = sample_result();
    r.strategy_level = "caution";
    r.strategy_headline = "Averaging inputs found: check the firm's rules.";
    r.calibrated_risk = 0.74;
    // A median win rate of 0 stands for a missing column, so the page has to say that the rate it
    // prints is assumed.
    r.med_winrate = 0;
    // A caution with no flagged input still names its reason.
    r.strategy_flags = Json::array({Json{{"level", "note"},
                                         {"title", "No stop-loss input detected"},
                                         {"detail", "Add one before attempting a challenge."},
                                         {"inputs", Json::array()}}});
    r.trades_per_day_assumed = true;
    ReportExtras x;
    x.sims = sample_sims();
    // Set on the simulations themselves, where a rate of exactly 1 must read "1 trade per day" in
    // the singular; the flag on the result adds the note that it is assumed.
    for (auto& s : *x.sims) s.trades_per_day = 1;
    // A third simulation is accepted but gets no panel, which the last check confirms by its
    // missing name.
    x.sims->push_back(testing::sample_sim("the5ers_classic", "Third Firm", 10));
    const Pdf pdf = build(r, x);
    ASSERT_EQ(pdf.pages, 6);
    EXPECT_TRUE(pdf.has(6, "REVIEW AGAINST FIRM RULES"));
    // With an empty input list the flag's title and detail, joined by a dash, replace the "Flagged
    // inputs" line.
    EXPECT_TRUE(pdf.has(6, "No stop-loss input detected — Add one before attempting a challenge."));
    EXPECT_FALSE(pdf.has(6, "Flagged inputs"));
    EXPECT_TRUE(pdf.has(6, "; 1 trade per day (assumed: test window unknown);"));
    EXPECT_TRUE(pdf.has(6, "do not reflect the suitability issues above."));
    EXPECT_TRUE(pdf.has(6, "calibrated so the model reproduces pass #4187's 6.8% backtest drawdown"));
    EXPECT_TRUE(pdf.has(6, "54.2% win rate (assumed: no win-rate column in the export)"));
    EXPECT_FALSE(pdf.has(6, "THIRD FIRM"));  // only two panels
}

TEST_F(ReportTest, ComparisonWithoutEfficiencyPutsTheTableAtTheMargin) {
    ReportExtras x;
    x.oos = sample_oos();
    // Without this key there is no efficiency figure, so its block disappears and the table takes
    // over the space at the left.
    x.oos->erase("wfe");
    (*x.oos)["level"] = "unknown";
    (*x.oos)["matched_point"] = true;
    const Pdf pdf = build(sample_result(), x);
    ASSERT_EQ(pdf.pages, 6);
    EXPECT_TRUE(pdf.has(6, "OOS source: EURUSD_H1_2025.csv · matched to your recommended inputs"));
    EXPECT_FALSE(pdf.has(6, "median of"));
    EXPECT_FALSE(pdf.has(6, "Walk-forward efficiency"));
    const std::string bbox = run("pdftotext -f 6 -l 6 -bbox '" + pdf.path + "' -");
    std::smatch m;
    // `[^>]*` keeps the match inside one tag, so the captured xMin belongs to the header word
    // METRIC and not to an earlier word on the page.
    ASSERT_TRUE(std::regex_search(bbox, m, std::regex("xMin=\"([0-9.]+)\"[^>]*>METRIC<")));
    // 42 points from the left edge, with half a point of tolerance for rounding in the tool's
    // output.
    EXPECT_NEAR(std::stod(m[1]), 42.0, 0.5);
}

// Calls `_render` directly without a page total, as a counting pass has to: the total is what it
// finds out, through the return value.
TEST_F(ReportTest, CountingPassFootersShowTheBarePageNumber) {
    // Also a result without inputs: the header bar stands alone and the legend follows it.
    core::EvalResult no_inputs = sample_result(0);
    std::string bytes;
    // The sink may be called many times, so each chunk is appended; the bytes together form the
    // finished file.
    const int n = _render(
        [&bytes](const unsigned char* d, std::size_t len) {
            bytes.append(reinterpret_cast<const char*>(d), len);
            return true;
        },
        no_inputs, Brand{}, {});
    EXPECT_EQ(n, 5);
    const fs::path path = dir / "count.pdf";
    // The read-back tools need a real file. Binary mode keeps the bytes unchanged, which matters
    // because a PDF stores byte offsets.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const Pdf pdf(path.string());
    const std::string t = collapse(pdf.text(3));
    EXPECT_NE(t.find("keldmark.example · 3"), std::string::npos);
    // The first check would also match "3/5", so this one is needed to rule out a total.
    EXPECT_EQ(t.find("keldmark.example · 3/"), std::string::npos);
    EXPECT_TRUE(pdf.has(2, "PARAMETER RECOMMENDED ROBUST RANGE IMPACT NOTE Use these values together"));
    EXPECT_TRUE(pdf.has(3, "No effect — remove or fix none"));
}

// Covers two ways to fail: the output name is taken by a folder, and the output folder does not
// exist.
TEST_F(ReportTest, FailedBuildLeavesNoFile) {
    // A folder stands at the output path: the finished file cannot take its place.
    const fs::path target = dir / "TVX-HV-1A2B3C4D.pdf";
    // The inner folder makes the target non-empty, so it can neither be replaced by a file nor
    // vanish unnoticed; it is looked for again after the failure.
    fs::create_directories(target / "inside");
    EXPECT_ANY_THROW(build_report(sample_result(), target.string()));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    // The one entry is the target folder itself; a leftover partial file next to it would make
    // two.
    EXPECT_EQ(entries, 1);  // no temporary file left behind

    EXPECT_ANY_THROW(build_report(sample_result(), (dir / "missing" / "x.pdf").string()));
    // The missing parent must not be created on the way to the error.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Both builds use the report id as file name and so the same path. The simulations add a page, so
// a count of 6 shows that the old file of 5 pages is gone.
TEST_F(ReportTest, RebuildReplacesTheFileWhole) {
    ASSERT_EQ(build(sample_result()).pages, 5);
    ReportExtras x;
    x.sims = sample_sims();
    EXPECT_EQ(build(sample_result(), x).pages, 6);
}

// Two builds share the extras, read-only, and any global state of the font and PDF code.
// Interference between them would change the text of a page or crash a thread.
TEST_F(ReportTest, ConcurrentBuildsMatchASingleOne) {
    ReportExtras x;
    x.sims = sample_sims();
    x.sims_1pct = sample_sims();
    x.oos = sample_oos();
    std::vector<std::thread> threads;
    // `i` is captured by value since the loop changes it while the threads run; `x` and `dir` are
    // captured by reference and outlive the joins below.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            build_report(sample_result(), (dir / ("t" + std::to_string(i) + ".pdf")).string(), x);
        });
    // Both files must be complete before they are read back.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        const Pdf p((dir / ("t" + std::to_string(i) + ".pdf")).string());
        // The shared report was built from the same result and extras on a single thread, so its
        // page texts are the reference. Texts are compared rather than bytes.
        EXPECT_EQ(p.texts, full_report().texts) << i;
    }
}

}  // namespace
}  // namespace hv::report
