// The result page's section on whether the in-sample ranking carried over, through the same
// upload, mapping and analysis routes a browser takes.
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "evaluate/forward_export_fixture.hpp"
#include "server_fixture.hpp"
#include "webapp/assets.hpp"

namespace hv::webapp {
namespace {

using testing::form_fields;
using testing::post_files;
using testing::shared_server;

// The result page of an upload analysed with the mapping its page proposes.
std::string result_of(const std::vector<testing::FilePart>& files) {
    auto mapping = post_files("/inspect", files);
    EXPECT_TRUE(mapping);
    if (!mapping) return {};
    auto res = shared_server().client()->Post("/report", form_fields(mapping->body, "/report"));
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200);
    return res->body;
}

// The walk-forward section of a page, empty when there is none.
std::string section_of(const std::string& page) {
    const auto start = page.find("<details class=\"section\" id=\"walk-forward\"");
    if (start == std::string::npos) return {};
    return page.substr(start, page.find("</details>", start) - start);
}

TEST(WalkForwardSection, ForwardTestedExportShowsTheVerdictNumbersAndScatter) {
    const std::string page = result_of({{"file", "forward.xml", evaluate::testing::forward_export(80)}});
    const std::string section = section_of(page);
    ASSERT_FALSE(section.empty()) << page.substr(0, 2000);
    EXPECT_NE(section.find("<summary>In-sample ranking out-of-sample</summary>"), std::string::npos);
    EXPECT_NE(section.find("<strong>The ranking reverses.</strong>"), std::string::npos) << section;
    EXPECT_NE(section.find("<dt>Passes compared</dt><dd>80</dd>"), std::string::npos) << section;
    EXPECT_NE(section.find("<dt>Spearman rank correlation</dt><dd>-0."), std::string::npos) << section;
    EXPECT_NE(section.find("<dt>Best in-sample pass, out-of-sample rank (100 % = best)</dt><dd>"),
              std::string::npos);
    // "50 % = no information" and the logit's brackets pass through the page's escaping.
    EXPECT_NE(section.find("% (50 % = no information)"), std::string::npos) << section;
    EXPECT_NE(section.find("<svg"), std::string::npos);
    EXPECT_NE(section.find("single draw"), std::string::npos);
}

TEST(WalkForwardSection, ASecondRunOfTheGridUploadedWithTheExportIsJoinedByInputs) {
    std::vector<std::pair<int, double>> grid;
    std::vector<double> score;
    for (int period = 5; period <= 50; period += 5)
        for (double factor : {1.5, 2.0, 2.5}) grid.emplace_back(period, factor), score.push_back(grid.size() % 7);
    // The later run: the same scores, so the same ranking, without the first pass.
    const std::vector<std::pair<int, double>> later(grid.begin() + 1, grid.end());
    const std::vector<double> later_score(score.begin() + 1, score.end());
    const std::string page =
        result_of({{"file", "is.csv", evaluate::testing::grid_csv(grid, score)},
                   {"oos_file", "later.csv", evaluate::testing::grid_csv(later, later_score)}});
    const std::string section = section_of(page);
    ASSERT_FALSE(section.empty());
    EXPECT_NE(section.find("<strong>The ranking carries over.</strong>"), std::string::npos) << section;
    EXPECT_NE(section.find("<dt>Passes compared</dt><dd>29</dd>"), std::string::npos) << section;
    EXPECT_NE(section.find("<dd>1 in-sample, 0 out-of-sample</dd>"), std::string::npos) << section;
    EXPECT_NE(section.find("(joined exports)"), std::string::npos) << section;
    // The one-pass comparison stands beside it, in its own section.
    const auto cmp = page.find("<div class=\"oos-cmp");
    ASSERT_NE(cmp, std::string::npos);
    EXPECT_NE(page.find("later.csv", cmp), std::string::npos);
}

TEST(WalkForwardSection, AnOrdinaryExportHasNone) {
    const std::string page =
        result_of({{"file", "optimization_export.xml", std::string(asset("optimization_export.xml"))}});
    EXPECT_NE(page.find("id=\"oos\""), std::string::npos);
    EXPECT_TRUE(section_of(page).empty());
}

}  // namespace
}  // namespace hv::webapp
