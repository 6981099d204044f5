// The charts as SVG for inlining into a page: one <svg> element of the figure's size, no text
// a file could have put there, no inline style, and ids that stay apart when several charts
// share one page.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "report/charts.hpp"
#include "report/result_charts.hpp"

namespace {

using namespace hv;
using namespace hv::report;

// The values of every `attr="..."` in the document.
std::vector<std::string> attribute_values(const std::string& svg, const std::string& attr) {
    std::vector<std::string> out;
    const std::string open = " " + attr + "=\"";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        out.push_back(svg.substr(start, svg.find('"', start) - start));
    }
    return out;
}

// Every id a document refers to through href="#..." or url(#...).
std::set<std::string> referenced_ids(const std::string& svg) {
    std::set<std::string> out;
    for (const auto& h : attribute_values(svg, "xlink:href"))
        if (!h.empty() && h[0] == '#') out.insert(h.substr(1));
    for (std::size_t at = svg.find("url(#"); at != std::string::npos;
         at = svg.find("url(#", at + 1)) {
        const std::size_t start = at + 5;
        out.insert(svg.substr(start, svg.find(')', start) - start));
    }
    return out;
}

// The rank scatter of 50 passes whose ranks roughly agree, the recommended pass among them.
std::string rank_scatter(const core::EvalResult&, ChartFormat format) {
    std::vector<std::array<double, 2>> points;
    for (int i = 1; i <= 50; ++i) points.push_back({i / 50.0, ((i * 7) % 50 + 1) / 50.0});
    return rank_scatter_chart(format, points, points[40]);
}

TEST(ChartSvg, EveryResultChartIsOneSvgElementOfTheFigureSize) {
    const core::EvalResult r = report::testing::sample_result();
    using Draw = std::string (*)(const core::EvalResult&, ChartFormat);
    struct Case {
        const char* name;
        Draw draw;
        const char* size;  // width and height in user units: the page box's points x 200 / 72
    };
    const Case cases[] = {
        {"gauge", result_gauge, "width=\"694\" height=\"417\""},             // 250 x 150
        {"risk", result_risk_bar, "width=\"694\" height=\"150\""},           // 250 x 54
        {"subscores", result_subscores, "width=\"833\" height=\"467\""},     // 300 x 168
        {"landscape", result_landscape, "width=\"604\" height=\"467\""},     // 217.28 x 168
        // six inputs: 318 x (18 x 6 + 34)
        {"impact", result_impact, "width=\"883\" height=\"394\""},
        {"rank scatter", rank_scatter, "width=\"611\" height=\"594\""},  // 220 x 214
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = c.draw(r, ChartFormat::svg);
        EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << svg.substr(0, 80);
        EXPECT_EQ(svg.find("<?xml"), std::string::npos);
        EXPECT_NE(svg.find(c.size), std::string::npos) << svg.substr(0, 200);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        EXPECT_EQ(svg.find("<text"), std::string::npos);
        // A page that forbids inline styles still paints it: presentation attributes only.
        EXPECT_EQ(svg.find("style="), std::string::npos);
        EXPECT_NE(svg.find(" fill=\"rgb("), std::string::npos);
        EXPECT_EQ(svg, c.draw(r, ChartFormat::svg)) << "the same text every time";
        EXPECT_EQ(c.draw(r, ChartFormat::png).rfind("\x89PNG", 0), 0u);
    }
    core::EvalResult no_inputs = r;
    no_inputs.params.clear();
    EXPECT_EQ(result_impact(no_inputs, ChartFormat::svg), "");
}

TEST(ChartSvg, InputNamesFromTheFileAreDrawnAsOutlinesNeverAsText) {
    std::vector<core::ParamRec> params(3);
    const std::string names[] = {"</svg><script>alert(1)</script>", "Zebra&amp;<b onload=x>",
                                 "]]><!--Quoted\"Name"};
    for (int i = 0; i < 3; ++i) {
        params[i].name = names[i];
        params[i].impact = 30.0 - 10 * i;
        params[i].impact_label = "High";
    }
    const std::string svg = impact_chart(ChartFormat::svg, params);
    for (const char* fragment :
         {"script", "alert", "Zebra", "onload", "Quoted", "<!--", "]]>", "<text", "foreignObject"})
        EXPECT_EQ(svg.find(fragment), std::string::npos) << fragment;
    // The names were drawn: their glyphs are defined and used.
    EXPECT_NE(svg.find("<symbol"), std::string::npos);
    EXPECT_NE(svg.find("<use "), std::string::npos);
}

TEST(ChartSvg, IdsOfChartsOnOnePageStayApartAndResolveInTheirOwnChart) {
    const core::EvalResult r = report::testing::sample_result();
    const std::vector<std::string> page = {
        result_gauge(r, ChartFormat::svg), result_subscores(r, ChartFormat::svg),
        result_landscape(r, ChartFormat::svg), result_impact(r, ChartFormat::svg),
        rank_scatter(r, ChartFormat::svg)};
    std::set<std::string> all_ids;
    for (const auto& svg : page) {
        const std::vector<std::string> ids = attribute_values(svg, "id");
        ASSERT_FALSE(ids.empty());
        const std::set<std::string> own(ids.begin(), ids.end());
        for (const auto& ref : referenced_ids(svg)) EXPECT_TRUE(own.count(ref)) << ref;
        for (const auto& id : own) EXPECT_TRUE(all_ids.insert(id).second) << "shared id " << id;
    }
}

}  // namespace
