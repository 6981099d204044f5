// Where texts land on the page, read back with pdftotext -bbox: texts that would collide with
// their neighbours or run past the content width are kept apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "report/build.hpp"
#include "report/fixture.hpp"
#include "report/pdf_tools.hpp"
#include "report/palette.hpp"

namespace hv::report {
namespace {

namespace fs = std::filesystem;
using testing::sample_result;

// One word of a page with its box in PDF points, y measured upwards from the bottom edge.
struct Word {
    std::string text;
    double x0, x1, y0, y1;
};

std::vector<Word> words(const std::string& pdf, int page) {
    const std::string html = testing::run("pdftotext -bbox -f " + std::to_string(page) + " -l " +
                                              std::to_string(page) + " '" + pdf + "' -",
                                          nullptr, true);
    const std::regex re(
        "xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)<");
    std::vector<Word> out;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        out.push_back({m[5].str(), std::stod(m[1].str()), std::stod(m[3].str()),
                       PH - std::stod(m[4].str()), PH - std::stod(m[2].str())});
    }
    return out;
}

// The words on the same line as the first word reading `anchor`.
std::vector<Word> line_at(const std::vector<Word>& all, const std::string& anchor) {
    const Word* a = nullptr;
    for (const auto& w : all)
        if (w.text == anchor) {
            a = &w;
            break;
        }
    if (!a) return {};
    std::vector<Word> line;
    for (const auto& w : all)
        if (std::abs(w.y1 - a->y1) < 3) line.push_back(w);
    return line;
}

using LayoutTest = testing::TempPdfTest;

const Word* find(const std::vector<Word>& line, const std::string& text) {
    for (const auto& w : line)
        if (w.text == text) return &w;
    return nullptr;
}

TEST_F(LayoutTest, LongSourceNamesStopBeforeTheCounts) {
    // 59 characters of an ordinary file name reach into the counts of a large export.
    core::EvalResult r = sample_result();
    r.source_name = "EURUSD_H1_MyExpertAdvisor_optimisation_2025_full_year_v.xml";
    ASSERT_EQ(r.source_name.size(), 59u);
    build_report(r, path);
    const auto line = line_at(words(path, 1), "Source");
    const Word* counts = find(line, "12,480");
    ASSERT_NE(counts, nullptr);
    const Word* name = nullptr;
    for (const auto& w : line)
        if (w.text.rfind("EURUSD_H1_", 0) == 0) name = &w;
    ASSERT_NE(name, nullptr);
    EXPECT_LT(name->x1 + 6, counts->x0);
    EXPECT_EQ(name->text.substr(name->text.size() - 3), "...");
    EXPECT_EQ(name->text.rfind("EURUSD_H1_MyExpertAdvisor_optimisation_", 0), 0u) << name->text;

    // A name that leaves room is not cut.
    r.source_name = "EURUSD_H1_MyExpertAdvisor_2025.xml";
    build_report(r, path);
    EXPECT_NE(find(line_at(words(path, 1), "Source"), r.source_name), nullptr);
}

TEST_F(LayoutTest, NotesEndInsideTheContentWidth) {
    core::EvalResult r = sample_result();
    r.params[1].at_edge = "min";  // Input_2 is a drawdown driver too, next to "Medium · 23.4%"
    build_report(r, path);
    const auto page = words(path, 2);
    const auto both = line_at(page, "Input_2");
    const Word* impact = find(both, "23.4%");
    const Word* dd = find(both, "DD");
    const Word* edge = find(both, "min");
    ASSERT_TRUE(impact && dd && edge);
    EXPECT_LE(edge->x1, MARGIN + CW + 0.5);
    EXPECT_GT(dd->x0, impact->x1 + 3);
    // A note that fits stays at the start of the notes column.
    const auto third = line_at(page, "Input_3");  // kept: `find` points into it
    const Word* range = find(third, "range");
    ASSERT_NE(range, nullptr);
    EXPECT_NEAR(range->x0, MARGIN + 450, 0.5);
}

TEST_F(LayoutTest, InputCellsStayInsideTheirColumns) {
    core::EvalResult r = sample_result();
    r.params[0].name = "MAXIMUM_DRAWDOWN_PERCENT_LIMIT";  // 30 wide capitals
    r.params[1].low = -1234567;
    r.params[1].high = -7654321;
    build_report(r, path);
    const auto page = words(path, 2);
    const Word* name = nullptr;
    for (const auto& w : page)
        if (w.text.rfind("MAXIMUM_DRAWDOWN", 0) == 0) name = &w;
    ASSERT_NE(name, nullptr);
    EXPECT_LT(name->x1, MARGIN + 178 - 2);
    EXPECT_NE(name->text.find("…"), std::string::npos) << name->text;  // cut, marked
    const auto row = line_at(page, "Input_2");
    const Word* high = find(row, "-7.65432e+06");
    ASSERT_NE(high, nullptr);
    EXPECT_LT(high->x1, MARGIN + 360 - 2);  // clear of the impact dot
    ASSERT_NE(find(row, "-1.23457e+06"), nullptr);
}

TEST_F(LayoutTest, RangeNotesStandUnderTheRangeInsideItsColumn) {
    core::EvalResult r = sample_result();
    r.params[1].note = core::NOTE_OUTSIDE_RANGE;  // a drawdown driver, its note column in use
    r.params[5].note = core::NOTE_NO_EFFECT;
    build_report(r, path);
    const auto page = words(path, 2);
    struct Case {
        const char* input;
        const char* first_word;  // of the note
        const char* range_low;
    };
    for (const Case& c : {Case{"Input_2", "outside", "9"}, Case{"Input_6", "no", "13"}}) {
        SCOPED_TRACE(c.input);
        const Word* name = find(page, c.input);
        ASSERT_NE(name, nullptr);
        // The note's words: inside the robust-range column, within the row, under the range.
        const Word* low = nullptr;
        const Word* first = nullptr;
        double right = 0;
        for (const auto& w : page) {
            if (std::abs(w.y0 - name->y0) > 10 || w.x0 < MARGIN + 268 - 0.5 || w.x0 > MARGIN + 356)
                continue;
            if (w.text == c.range_low) low = &w;
            if (w.text == c.first_word && !first) first = &w;
            if (w.y1 < name->y1 - 2) right = std::max(right, w.x1);
        }
        ASSERT_TRUE(low && first);
        EXPECT_LT(first->y1, low->y0 + 1);                // under the range
        EXPECT_LE(right, MARGIN + 360 - 6 + 0.5);         // clear of the impact dot
        EXPECT_GT(first->y0, name->y0 - 19 + 6 - 6 - 1);  // inside the row
    }
    // The notes column keeps its own marks.
    EXPECT_NE(find(line_at(page, "Input_2"), "DD"), nullptr);
}

TEST_F(LayoutTest, LongChecklistDetailsStayRightOfTheirLabels) {
    core::EvalResult r = sample_result();
    r.checklist[3] = {"Profit factor in a healthy (non-overfit) band", "warn",
                      "not assessed: no profit-factor column in this export, so no band is judged"};
    build_report(r, path);
    const auto line = line_at(words(path, 5), "healthy");
    const Word* label_end = find(line, "band");
    const Word* detail = find(line, "assessed:");
    ASSERT_TRUE(label_end && detail);
    EXPECT_GT(detail->x0, label_end->x1 + 6);
    const Word* last = find(line, "judged");
    ASSERT_NE(last, nullptr);
    EXPECT_LE(last->x1, PW - MARGIN + 0.5);
}

}  // namespace
}  // namespace hv::report
