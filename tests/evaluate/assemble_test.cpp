#include "evaluate/assemble.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>

#include "evaluate/alternative.hpp"
#include "evaluate/projection.hpp"
#include "evaluate/report_id.hpp"

using namespace hv::evaluate;
using hv::core::Json;
using hv::core::ParamRec;

namespace {

Clock::time_point at(int year, int mon, int day, int h, int m, int s, long long micros) {
    using namespace std::chrono;
    const auto d = sys_days{std::chrono::year{year} / mon / day};
    return time_point_cast<Clock::duration>(d + hours{h} + minutes{m} + seconds{s} + microseconds{micros});
}

}  // namespace

TEST(ReportId, TimeTextsAndDigest) {
    const auto t = at(2026, 9, 15, 8, 5, 9, 123456);
    EXPECT_EQ(iso_utc(t), "2026-09-15T08:05:09.123456+00:00");
    EXPECT_EQ(iso_utc(at(2026, 9, 15, 8, 5, 9, 0)), "2026-09-15T08:05:09+00:00");
    EXPECT_EQ(iso_utc(at(2026, 9, 15, 8, 5, 9, 7)), "2026-09-15T08:05:09.000007+00:00");
    EXPECT_EQ(created_utc_text(t), "2026-09-15 08:05 UTC");
    // sha1sum of the text "upload.csv2026-09-15T08:05:09.123456+00:00" begins 62947841.
    EXPECT_EQ(make_report_id("upload.csv", t), "TVX-HV-62947841");
}

TEST(ReportId, ShapeAndDependenceOnNameAndTime) {
    const std::regex shape("TVX-HV-[0-9A-F]{8}");
    const auto t = at(2026, 1, 2, 3, 4, 5, 600000);
    const std::string a = make_report_id("export.xml", t);
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_TRUE(is_report_id(a));
    EXPECT_EQ(make_report_id("export.xml", t), a);
    EXPECT_NE(make_report_id("export.xml", t + std::chrono::microseconds(1)), a);
    EXPECT_NE(make_report_id("export2.xml", t), a);
    // Non-ASCII file names are digested as their UTF-8 bytes.
    EXPECT_TRUE(is_report_id(make_report_id("Optimierung_März.xml", t)));
    for (const char* bad : {"TVX-HV-1234567", "TVX-HV-123456789", "TVX-HV-abcdef12", "TVX-HX-12345678",
                            "../TVX-HV-1234", "TVX-HV-1234567G"})
        EXPECT_FALSE(is_report_id(bad)) << bad;
}

TEST(Projection, SingleMetricFallsBackToTheStandardisedFeature) {
    hv::ml::Matrix one{4, 1, {-1.5, -0.5, 0.5, 1.5}};
    auto p = project_landscape(one);
    ASSERT_EQ(p.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(p[i][0], one(i, 0));
        EXPECT_DOUBLE_EQ(p[i][1], one(i, 0));
    }
}

TEST(Projection, TwoComponentsKeepDistancesOfPlanarData) {
    // Points on a plane inside three dimensions: the projection keeps every pairwise distance.
    hv::ml::Matrix x{5, 3, {}};
    const double uv[5][2] = {{0, 0}, {2, 1}, {-1, 3}, {1, -2}, {-2, -2}};
    for (std::size_t i = 0; i < 5; ++i) {
        const double u = uv[i][0], v = uv[i][1];
        x.data.insert(x.data.end(), {u + v, u - v, 2 * u});
    }
    auto p = project_landscape(x);
    ASSERT_EQ(p.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = i + 1; j < 5; ++j) {
            double d3 = 0;
            for (std::size_t c = 0; c < 3; ++c) d3 += std::pow(x(i, c) - x(j, c), 2);
            const double d2 = std::pow(p[i][0] - p[j][0], 2) + std::pow(p[i][1] - p[j][1], 2);
            EXPECT_NEAR(d2, d3, 1e-9) << i << "," << j;
        }
}

TEST(Alternative, DiffsSkipDeadAndCloseValuesAndRoundByKind) {
    InputsTable inputs;
    inputs.names = {"Period", "Lots", "Dead", "Same", "Near"};
    inputs.columns = {{14, 21}, {0.1, 0.12345678}, {5, 9}, {3, 3}, {100.0, 100.0004}};
    auto rec = [](std::string name, double v, bool integer, bool dead = false) {
        ParamRec p;
        p.name = std::move(name);
        p.recommended = v;
        p.is_integer = integer;
        p.no_effect = dead;
        return p;
    };
    // Params in display order, not input order.
    const std::vector<ParamRec> params = {rec("Lots", 0.1, false), rec("Near", 100.0, false),
                                          rec("Period", 14, true), rec("Dead", 5, true, true),
                                          rec("Same", 3, true)};
    EXPECT_EQ(alt_diffs(params, inputs, 0), Json::array());
    const Json d = alt_diffs(params, inputs, 1);
    ASSERT_EQ(d.size(), 2u);  // 100.0004 lies within 1e-5 x 100 of 100
    EXPECT_EQ(d[0]["name"], "Lots");
    EXPECT_DOUBLE_EQ(d[0]["value"].get<double>(), 0.123457);
    EXPECT_EQ(d[1]["name"], "Period");
    EXPECT_TRUE(d[1]["value"].is_number_integer());
    EXPECT_EQ(d[1]["value"], 21);
    std::vector<std::string> keys;
    for (const auto& [k, v] : d[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "value"}));
}
