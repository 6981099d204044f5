// The out-of-sample page's section on whether the in-sample ranking carried over, read back
// with pdftotext: a forward-tested export analysed alone, and the section beside a comparison.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/format.hpp"
#include "evaluate/analysis.hpp"
#include "evaluate/forward_export_fixture.hpp"
#include "evaluate/write_report.hpp"
#include "report/build.hpp"
#include "report/fixture.hpp"
#include "report/pdf_tools.hpp"

namespace hv::report {
namespace {

using testing::run;

// Each test writes one PDF to the inherited path, then calls pages(), which reads that file back
// from disk. The report must be written first.
class WalkForwardPage : public testing::TempPdfTest {
protected:
    // The pages' texts, line breaks read as blanks.
    std::vector<std::string> pages() const {
        std::vector<std::string> out;
        // The -raw switch keeps the text in content stream order, so a label and the value drawn
        // after it can be matched as one phrase. The final dash sends the text to standard output.
        const std::string all = run("pdftotext -raw '" + path + "' -", nullptr, true);
        std::size_t start = 0;
        // pdftotext ends each page with a form feed, so n form feeds give n entries. Whatever
        // follows the last one is dropped, and output without a form feed gives an empty vector.
        // Runs of whitespace become one blank, so a phrase still matches when the page wraps it.
        for (std::size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
            out.push_back(std::regex_replace(all.substr(start, ff - start), std::regex("\\s+"), " "));
        return out;
    }
};

bool has(const std::string& page, const std::string& s) { return page.find(s) != std::string::npos; }

// Tracked capitals come out letter by letter: compared without any blanks.
bool has_tracked(const std::string& page, const std::string& s) {
    // Both sides lose their blanks: "O U T - O F" on the page and "OUT-OF" in the test both become
    // "OUT-OF".
    const std::regex blanks("\\s+");
    return has(std::regex_replace(page, blanks, ""), std::regex_replace(s, blanks, ""));
}

TEST_F(WalkForwardPage, ForwardTestedExportAloneGetsTheOutOfSamplePageWithTheSection) {
    const std::string xml = evaluate::testing::forward_export(80);
    const evaluate::Analysis a = evaluate::analyze({.bytes = xml, .filename = "forward.xml"});
    ASSERT_TRUE(a.result.ok) << a.result.error.value_or("");
    // The walk-forward result is present and the comparison absent, so the page checked below can
    // only owe its existence to the section.
    ASSERT_TRUE(a.walk_forward);
    ASSERT_FALSE(a.oos);
    const oos::WalkForward& w = *a.walk_forward;
    // These optionals are dereferenced below, so a missing one has to stop the test here.
    ASSERT_TRUE(w.spearman && w.p_value && w.top_decile_share && w.best_is_oos_rank &&
                w.best_is_logit && w.recommended_oos_rank);

    evaluate::write_report(a, path);
    const std::vector<std::string> texts = pages();
    ASSERT_FALSE(texts.empty());
    const std::string& last = texts.back();
    EXPECT_TRUE(has_tracked(last, "OUT-OF-SAMPLE VALIDATION")) << last;
    EXPECT_TRUE(has_tracked(last, "IN-SAMPLE RANKING OUT-OF-SAMPLE")) << last;
    EXPECT_TRUE(has(last, "THE RANKING REVERSES")) << last;
    EXPECT_TRUE(has(last, w.headline)) << last;
    EXPECT_TRUE(has(last, "Passes compared 80")) << last;
    // Small values print as a bound: 0.0004 reads "p < 0.001", while exactly 0.001 still goes
    // through the general format.
    const std::string p = *w.p_value < 0.001 ? "p < 0.001" : "p = " + core::general(*w.p_value);
    EXPECT_TRUE(has(last, "Spearman rank correlation " + core::fixed(*w.spearman, 3) + " (" + p + ")"))
        << last;
    // Shares and ranks are held as fractions and printed as whole percentages, so 0.25 reads "25
    // %".
    EXPECT_TRUE(has(last, core::fixed(*w.top_decile_share * 100, 0) + " % (50 % = no information)"))
        << last;
    EXPECT_TRUE(has(last, "Best in-sample pass, out-of-sample rank (100 % = best) " +
                              core::fixed(*w.best_is_oos_rank * 100, 0) + " % (logit " +
                              core::fixed(*w.best_is_logit, 2) + ")"))
        << last;
    EXPECT_TRUE(has(last, "Recommended pass, out-of-sample rank " +
                              core::fixed(*w.recommended_oos_rank * 100, 0) + " %"))
        << last;
    EXPECT_TRUE(has(last, "Unmatched passes 0 in-sample, 0 out-of-sample")) << last;
    EXPECT_TRUE(has(last, "single draw")) << last;
    // No comparison was made: the page holds no comparison table.
    EXPECT_FALSE(has(last, "OOS source")) << last;
    // The section is on this page only.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) EXPECT_FALSE(has(texts[i], "THE RANKING"));
}

TEST_F(WalkForwardPage, SectionFollowsTheComparisonOnTheSamePageOrItsContinuation) {
    oos::WalkForwardInput in{.source = oos::WF_JOINED_EXPORTS, .measure = "Net profit"};
    for (int i = 0; i < 40; ++i) {
        // The second period gives 0, 2, 4, 3, 5, 7, 6 and so on: no ties, and only neighbours such
        // as passes 2 and 3 change places. With 13 such swaps among 40 passes the rank correlation
        // is about 0.998. No recommended pass is set, which the "not among the compared passes"
        // line relies on.
        in.is_values.push_back(i);
        in.oos_values.push_back(i + (i % 3));  // nearly the same order
    }
    in.is_unmatched = 3;
    in.oos_unmatched = 1;
    ReportExtras x;
    x.oos = testing::sample_oos();
    x.walk_forward = oos::measure_walk_forward(in);
    // The headline searched for below depends on this verdict, so a different one stops the test
    // before the layout is judged.
    ASSERT_EQ(x.walk_forward->verdict, oos::WF_CARRIES_OVER);
    build_report(testing::sample_result(), path, x);

    const std::vector<std::string> texts = pages();
    // The page count stands for "not found", and the two ASSERT_LT checks reject it before either
    // index is used.
    std::size_t cmp = texts.size(), section = texts.size();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (has(texts[i], "OOS source")) cmp = i;
        if (has(texts[i], "THE RANKING CARRIES OVER")) section = i;
    }
    ASSERT_LT(cmp, texts.size());
    ASSERT_LT(section, texts.size());
    // The section may move to the next page when the first is full, but that page must then be
    // marked as a continuation.
    EXPECT_TRUE(section == cmp || (section == cmp + 1 && has_tracked(texts[section], "(CONT.)")));
    EXPECT_TRUE(has(texts[section], "Unmatched passes 3 in-sample, 1 out-of-sample"));
    EXPECT_TRUE(has(texts[section], "Recommended pass, out-of-sample rank not among the compared passes"));
    EXPECT_TRUE(has(texts[section], "Compared on Net profit (joined exports)"));
}

TEST_F(WalkForwardPage, NothingComparedReadsAsNotMeasured) {
    // No pass had a value for both periods: no correlation, no ranks, no points to draw.
    ReportExtras x;
    // Both value lists stay empty and only the in-sample unmatched count is set, so the
    // out-of-sample count printed below is its default of 0.
    x.walk_forward = oos::measure_walk_forward(
        {.source = oos::WF_FORWARD_COLUMNS, .measure = "Back Result / Forward Result", .is_unmatched = 4});
    build_report(testing::sample_result(), path, x);
    // The page is copied, because the vector returned by pages() is gone after this statement.
    const std::string last = pages().back();
    EXPECT_TRUE(has(last, "THE RANKING CARRIES NO INFORMATION")) << last;
    EXPECT_TRUE(has(last, "Passes compared 0")) << last;
    EXPECT_TRUE(has(last, "Spearman rank correlation not measured")) << last;
    EXPECT_TRUE(has(last, "Best in-sample pass, out-of-sample rank (100 % = best) not measured")) << last;
    EXPECT_TRUE(has(last, "Unmatched passes 4 in-sample, 0 out-of-sample")) << last;
}

}  // namespace
}  // namespace hv::report
