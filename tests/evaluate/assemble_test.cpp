/*
 * Checks how a finished analysis context becomes the stored result, together with the parts that
 * feed it: report ids, the landscape projection and the input differences of the alternative. Most
 * cases start from one hand-built context with two profiles, change a few fields, pass it to
 * assemble_result and compare texts and figures. The context is filled in by hand, so related
 * fields such as medians, chosen profile and recommended pass do not follow each other, and a test
 * that changes one must also change those that belong to it. Ids depend on the time, so tests
 * either pass a fixed instant or check only the shape.
 */
#include "evaluate/assemble.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <regex>
#include <string>

#include "core/format.hpp"
#include "evaluate/alternative.hpp"
#include "evaluate/projection.hpp"
#include "evaluate/recommend.hpp"
#include "evaluate/report_id.hpp"

using namespace hv::evaluate;
using hv::core::Json;
using hv::core::ParamRec;

namespace {

// Builds a UTC instant from calendar fields, with no time zone involved. The cast converts to the
// clock's own resolution, which must be at least as fine as a microsecond for the fractions in the
// tests below to survive.
Clock::time_point at(int year, int mon, int day, int h, int m, int s, long long micros) {
    using namespace std::chrono;
    const auto d = sys_days{std::chrono::year{year} / mon / day};
    return time_point_cast<Clock::duration>(d + hours{h} + minutes{m} + seconds{s} + microseconds{micros});
}

}  // namespace

TEST(ReportId, TimeTextsAndDigest) {
    const auto t = at(2026, 9, 15, 8, 5, 9, 123456);
    EXPECT_EQ(iso_utc(t), "2026-09-15T08:05:09.123456+00:00");
    // With no microseconds the fraction is dropped altogether, while 7 microseconds below are
    // padded to six digits. Both forms matter because the ISO text goes into the digest of the
    // report id.
    EXPECT_EQ(iso_utc(at(2026, 9, 15, 8, 5, 9, 0)), "2026-09-15T08:05:09+00:00");
    EXPECT_EQ(iso_utc(at(2026, 9, 15, 8, 5, 9, 7)), "2026-09-15T08:05:09.000007+00:00");
    // The readable form cuts off the seconds, so two reports made in the same minute can show the
    // same time and still have different ids.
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
    // One microsecond is enough to change the id, so the same file analysed twice gets two ids.
    EXPECT_NE(make_report_id("export.xml", t + std::chrono::microseconds(1)), a);
    EXPECT_NE(make_report_id("export2.xml", t), a);
    // Non-ASCII file names are digested as their UTF-8 bytes.
    EXPECT_TRUE(is_report_id(make_report_id("Optimierung_März.xml", t)));
    // In order: a digit too few, a digit too many, lower-case hex, a wrong prefix, a path in front
    // and a letter outside hex. The whole text has to match, not just a part of it.
    for (const char* bad : {"TVX-HV-1234567", "TVX-HV-123456789", "TVX-HV-abcdef12", "TVX-HX-12345678",
                            "../TVX-HV-1234", "TVX-HV-1234567G"})
        EXPECT_FALSE(is_report_id(bad)) << bad;
}

// A single column has no second component, so both coordinates repeat the feature and the points
// lie on the diagonal.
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
        // The third value is the sum of the first two, so the data spans only two dimensions and
        // two components can hold all of it. The point (2, 1) becomes (3, 1, 4), at squared
        // distance 9 + 1 + 16 = 26 from the origin point.
        x.data.insert(x.data.end(), {u + v, u - v, 2 * u});
    }
    auto p = project_landscape(x);
    ASSERT_EQ(p.size(), 5u);
    // Distances are compared instead of coordinates, because the sign and direction of a component
    // may turn without the picture being wrong.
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
    // Each inner list is one input and holds its value in pass 0 and pass 1. Pass 0 equals the
    // recommended values throughout, so it must give an empty array.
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
    // The differences follow the order of params, so Lots comes before Period although the input
    // table has them the other way round.
    EXPECT_EQ(d[0]["name"], "Lots");
    // A non-integer input is rounded to six decimals: 0.12345678 becomes 0.123457.
    EXPECT_DOUBLE_EQ(d[0]["value"].get<double>(), 0.123457);
    EXPECT_EQ(d[1]["name"], "Period");
    // An integer input must stay an integer in the JSON, so it is written as 21 and not 21.0.
    EXPECT_TRUE(d[1]["value"].is_number_integer());
    EXPECT_EQ(d[1]["value"], 21);
    std::vector<std::string> keys;
    for (const auto& [k, v] : d[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "value"}));
}

namespace {

// A hand-built evaluation of ten distinct passes in two profiles under a 10 % firm limit:
// profile 0 (passes 0-4) scores higher but its drawdown exceeds the limit; profile 1 (passes
// 5-9) fits and is chosen, with pass 7 recommended. Without an input space a profile's pick
// is its highest-composite pass: pass 2 in profile 0.
Context two_profile_context() {
    Context c;
    c.source_name = "fixture.csv";
    c.metrics_found = {"profit_factor", "drawdown", "trades", "net_profit"};
    c.n_features_used = 4;
    c.metrics.rows = 10;
    c.metrics.feature_keys = {"profit_factor", "drawdown", "trades", "net_profit"};
    // Stores a column and marks it as mapped in one step. The two belong together: a metric that
    // is to be missing needs its flag cleared as well as its column.
    auto set = [&](Metric m, std::vector<double> v) {
        c.metrics.columns[static_cast<int>(m)] = std::move(v);
        c.metrics.mapped[static_cast<int>(m)] = true;
    };
    set(Metric::profit_factor, {2.2, 2.3, 2.6, 2.4, 2.5, 1.3, 1.4, 1.5, 1.6, 1.7});
    set(Metric::drawdown, {11, 12, 13, 14, 15, 5, 5.5, 6, 6.5, 7});
    set(Metric::trades, {150, 160, 170, 180, 190, 120, 130, 140, 150, 160});
    set(Metric::net_profit, {5000, 5200, 5400, 5600, 5800, 1500, 1600, 1700, 1800, 1900});
    c.inputs.names = {"Period", "LotMultiplier", "Filter"};
    c.inputs.columns = {{10, 12, 18, 14, 16, 20, 22, 24, 26, 28},
                        {1.5, 1.5, 1.75, 1.5, 1.5, 2.0, 2.0, 2.0, 2.0, 2.0},
                        {1, 2, 3, 1, 2, 3, 1, 2, 3, 1}};
    // Every pass is its own representative, so positions, representatives and pass indexes are the
    // same numbers. Ids start at 101 to keep them apart from positions: pass 7 has id 108.
    for (int i = 0; i < 10; ++i) {
        c.pass_ids.push_back(101 + i);
        c.representatives.push_back(static_cast<std::size_t>(i));
        c.pass_rep.push_back(static_cast<std::uint32_t>(i));
        c.pass_labels.push_back(i < 5 ? 0 : 1);
        c.rep_labels.push_back(i < 5 ? 0 : 1);
    }
    // The highest value of profile 0 is 0.90 at pass 2 and that of profile 1 is 0.60 at pass 7,
    // which fixes the two picks the tests expect.
    c.composite = {0.80, 0.82, 0.90, 0.84, 0.86, 0.40, 0.50, 0.60, 0.55, 0.45};
    c.n_passes = 10;
    c.firm = "ftmo";
    c.firm_label = "FTMO 2-Step";
    c.firm_max_loss = 10.0;
    c.n_distinct = 10;
    c.profitable_share = 0.123456;
    c.no_effect = {{4, 1, false}, {4, 1, false}, {6, 0, true}};
    c.dead = {"Filter"};
    c.is_dead = {false, false, true};
    c.impact = {60, 40, 0};
    // Lowest value, highest value and number of distinct values, in step with the input columns
    // above: Period runs from 10 to 28 with 10 values, LotMultiplier takes 1.5, 1.75 and 2.0.
    c.tested_ranges = {{10, 28, 10}, {1.5, 2.0, 3}, {1, 3, 3}};
    c.n_inputs = 3;
    c.n_effective_inputs = 2;

    // The rows grow along one line, and each third row gets a small extra shift. Without that
    // shift all points would be collinear and the projection would have no real second direction.
    c.standardised = hv::ml::Matrix::zeros(10, 4);
    for (std::size_t i = 0; i < 10; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            c.standardised(i, j) = (static_cast<double>(i) - 4.5) * (1.0 + 0.3 * j) + (i % 3 == 0 ? 0.2 * j : 0.0);
    c.k = 2;
    // The figures are the medians of each profile's five passes: 2.4 and 13.0 for profile 0, 1.5
    // and 6.0 for profile 1. Change the metric columns and these have to change too.
    Profile best{0, 5, 5, 0.84, 2.4, 13.0, 170.0, 5400.0, true, "exceeds", false, true, 1};
    Profile fit{1, 5, 5, 0.50, 1.5, 6.0, 140.0, 1700.0, true, "fits", true, false, 2};
    c.profiles = {best, fit};
    c.robust = true;
    c.candidate_fits = true;
    c.highest_id = 0;
    c.chosen_id = 1;
    c.winning_positions = {5, 6, 7, 8, 9};
    c.winning_size = 5;
    c.winning_distinct = 5;

    // Several medians carry more digits than the result keeps, so that missing or wrong rounding
    // shows.
    c.med_pf = 1.23456;
    c.med_rf = 0.0;
    c.med_sharpe = 0.0;
    c.med_dd = 6.0049;
    c.med_trades = 140.04;
    c.med_profit = 1700.005;
    c.med_composite = 50.05;
    c.med_winrate = 55.5;
    c.rec.position = 7;
    c.rec.info.n_families = 1;
    c.rec.info.family_distinct = 5;
    c.rec.info.family_positions = c.winning_positions;
    // The row is read from the metric columns and pass ids, so it has to be built after they are
    // filled. Changing a metric later calls for building it again.
    c.rec_pass = pass_row(c, 7);
    c.neighbours = Json{{"n", 2}, {"pf_median", 1.45}, {"dd_median", 5.75}, {"pf_retention", 90.0}};
    c.edge_retention = 90;
    c.dd_stability = 100;
    c.plateau_score = 94;
    // The recommended values are those of pass 7 in the input columns: Period 24, LotMultiplier
    // 2.0 and Filter 2.
    ParamRec period;
    period.name = "Period";
    period.recommended = 24;
    period.is_integer = true;
    period.impact = 60;
    period.impact_label = "High";
    ParamRec mult;
    mult.name = "LotMultiplier";
    mult.recommended = 2.0;
    mult.impact = 40;
    mult.impact_label = "High";
    ParamRec filter;
    filter.name = "Filter";
    filter.recommended = 2;
    filter.is_integer = true;
    filter.no_effect = true;
    filter.impact_label = "No effect";
    c.params = {period, mult, filter};
    c.window = {"2024-01-01", "2024-01-31", ""};
    // January 2024 runs from a Monday to a Wednesday and has 23 weekdays, so 140 trades make about
    // 6.09 a day.
    c.trading_days = 23;
    c.trades_per_day = 140.0 / 23.0;
    return c;
}

// Results assembled without a given time use the current one, so only the shape of their id and
// creation text can be checked.
const std::regex REPORT_ID("TVX-HV-[0-9A-F]{8}");
const std::regex CREATED("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2} UTC");

}  // namespace

TEST(Assemble, FirmLimitPassesOverTheBestProfile) {
    const Context c = two_profile_context();
    const hv::core::EvalResult r = assemble_result(c);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.error.has_value());
    EXPECT_TRUE(std::regex_match(r.report_id, REPORT_ID)) << r.report_id;
    EXPECT_TRUE(std::regex_match(r.created_utc, CREATED)) << r.created_utc;
    EXPECT_EQ(r.source_name, "fixture.csv");

    ASSERT_FALSE(r.warnings.empty());
    // Both pairs of figures are profile medians, not those of the picked passes: 13.0 lies above
    // the limit of 10 and 6.0 below it.
    EXPECT_EQ(r.warnings[0],
              "The highest-scoring profile (PF 2.40, DD 13.0%) exceeds FTMO 2-Step's 10% max loss, so Halvenor "
              "recommends the best profile that fits (PF 1.50, DD 6.0%).");

    ASSERT_TRUE(r.alt.has_value());
    const Json& alt = *r.alt;
    std::vector<std::string> keys;
    for (const auto& [k, v] : alt.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"profile", "rec_pass", "diffs"}));
    EXPECT_EQ(alt["profile"], profile_row(c.highest()));
    EXPECT_EQ(alt["rec_pass"], pass_row(c, 2));
    // Pass 2 has id 103 because ids start at 101.
    EXPECT_EQ(alt["rec_pass"]["pass_id"], 103);
    // Pass 2 holds Period 18 and LotMultiplier 1.75; Filter is dead and never listed.
    EXPECT_EQ(alt["diffs"], Json::parse(R"([{"name":"Period","value":18},{"name":"LotMultiplier","value":1.75}])"));
    EXPECT_TRUE(alt["diffs"][0]["value"].is_number_integer());
    ASSERT_TRUE(r._alt_label.has_value());
    // The label 0 is a real profile here, so a reader must test whether the optional holds a value
    // and not whether that value is non-zero.
    EXPECT_EQ(*r._alt_label, 0);
    EXPECT_EQ(r.winning_cluster, 1);
}

TEST(Assemble, NoFittingProfileWarnsFirstAndHasNoAlternative) {
    Context c = two_profile_context();
    // Fit, selection, chosen id and winning positions move together to profile 0. The
    // highest-scoring profile is then the chosen one as well, which leaves nothing to offer as an
    // alternative.
    c.profiles[1].fit = "exceeds";
    c.profiles[1].selected = false;
    c.profiles[0].selected = true;
    c.profiles[0].alt = false;
    c.candidate_fits = false;
    c.robust = false;
    c.chosen_id = 0;
    c.winning_positions = {0, 1, 2, 3, 4};
    c.med_dd = 13.0;
    const hv::core::EvalResult r = assemble_result(c);
    ASSERT_GE(r.warnings.size(), 2u);
    EXPECT_EQ(r.warnings[0],
              "No performance profile keeps drawdown under FTMO 2-Step's 10% max loss. Reduce risk per trade or "
              "rework the strategy before a challenge.");
    // A position of 0 means the text begins with these words. This second warning goes with robust
    // being false, and the firm limit warning has to stay ahead of it.
    EXPECT_EQ(r.warnings[1].rfind("No sufficiently large", 0), 0u);
    for (const auto& w : r.warnings) EXPECT_EQ(w.find("The highest-scoring profile"), std::string::npos);
    EXPECT_FALSE(r.alt.has_value());
    EXPECT_FALSE(r._alt_label.has_value());
    EXPECT_EQ(r.dd_fit, "exceeds");
    EXPECT_EQ(public_dict(r)["alt"], nullptr);
}

// Precision depends on the field: profit factor keeps three decimals (1.23456 to 1.235), the
// profitable share four (0.123456 to 0.1235), and drawdown and trades one.
TEST(Assemble, StoredValuesAreRounded) {
    const hv::core::EvalResult r = assemble_result(two_profile_context());
    EXPECT_DOUBLE_EQ(r.med_pf, 1.235);
    EXPECT_DOUBLE_EQ(r.med_dd, 6.0);
    EXPECT_DOUBLE_EQ(r.med_trades, 140.0);
    EXPECT_DOUBLE_EQ(r.med_profit, 1700.01);  // 1700.005 lies just above the tie in binary
    EXPECT_DOUBLE_EQ(r.med_composite, 50.0);  // 50.05 lies just below the tie in binary
    EXPECT_DOUBLE_EQ(r.med_winrate, 55.5);
    EXPECT_DOUBLE_EQ(r.profitable_share, 0.1235);
    // Five of the ten passes belong to the chosen profile.
    EXPECT_DOUBLE_EQ(r.winning_share, 0.5);
    ASSERT_TRUE(r.trades_per_day.has_value());
    EXPECT_DOUBLE_EQ(*r.trades_per_day, 6.09);
    EXPECT_FALSE(r.trades_per_day_assumed);
    // 140 trades are divided by the 2 effective inputs; counting the dead Filter as a third would
    // give about 46.7.
    EXPECT_DOUBLE_EQ(r.trades_per_input, 70.0);
    EXPECT_EQ(r.subscores.size(), 6u);
    EXPECT_EQ(r.checklist.size(), 8u);
    EXPECT_EQ(r.no_effect, std::vector<std::string>{"Filter"});
    EXPECT_EQ(r.n_inputs, 3);
    EXPECT_EQ(r.n_effective_inputs, 2);
    EXPECT_EQ(r.profiles.size(), 2u);
    EXPECT_EQ(r.profiles[0]["id"], 0);
    EXPECT_EQ(r.window_start, "2024-01-01");
    EXPECT_EQ(r.trading_days, 23);
    EXPECT_EQ(r.engine, "v2");
    // The risk is filled in by the challenge step, which runs after assembly.
    EXPECT_FALSE(r.calibrated_risk.has_value());
}

TEST(Assemble, ScoresReadTheRecommendedPassAndItsNeighbours) {
    // The recommended pass (position 7) has 140 trades and 6.0 % drawdown; the profile median
    // trade count differs so that reading the wrong one shows in the texts.
    Context c = two_profile_context();
    // Had the scores read this median, the texts would say 155 trades and 77.5 per input.
    c.med_trades = 155.0;
    const hv::core::EvalResult r = assemble_result(c);
    ASSERT_EQ(r.subscores.size(), 6u);
    EXPECT_EQ(r.subscores[0].detail, "10 distinct results from 10 passes");
    EXPECT_EQ(r.subscores[1].detail, "140 trades for 2 effective inputs (70.0 per input)");
    // dd_median 5.75 of the neighbours summary, against the pass's own 6.0.
    EXPECT_EQ(r.subscores[2].detail, "Nearby tested settings keep 90% of the edge; their drawdown 5.8% vs 6.0% here");
    EXPECT_DOUBLE_EQ(r.subscores[2].score, 94.0);
    EXPECT_EQ(r.subscores[5].label, "Drawdown vs limit");
    // Unlike the trade count, this detail uses the profile's median drawdown, 6.0049 shown as 6.0.
    EXPECT_EQ(r.subscores[5].detail, "Profile drawdown 6.0% vs FTMO 2-Step max loss 10%");
    EXPECT_DOUBLE_EQ(r.trades_per_input, 70.0);
    EXPECT_EQ(r.dd_fit, "fits");
    ASSERT_EQ(r.checklist.size(), 8u);
    EXPECT_EQ(r.checklist[1].detail, "140 trades (target >= 100)");
    EXPECT_EQ(r.checklist[4].label, "Drawdown inside FTMO 2-Step max loss");
    EXPECT_EQ(r.checklist[4].detail, "DD 6.0% vs 10% limit");
    EXPECT_EQ(r.checklist[4].status, "pass");
    EXPECT_EQ(r.checklist[7].detail, "plateau score 94/100");
}

// A rate of 0 and an unset rate both leave the result without a trade rate. Only the unset one
// counts as assumed and brings the warning that asks for the test window, and it must appear
// exactly once.
TEST(Assemble, TradeRateZeroIsKnownUnknownIsAssumed) {
    const std::string no_window =
        "Test window not detected — enter it on the column screen so the challenge simulation uses your real trade "
        "frequency.";
    Context c = two_profile_context();
    c.trades_per_day = 0.0;
    hv::core::EvalResult zero = assemble_result(c);
    EXPECT_FALSE(zero.trades_per_day.has_value());
    EXPECT_FALSE(zero.trades_per_day_assumed);
    EXPECT_EQ(std::count(zero.warnings.begin(), zero.warnings.end(), no_window), 0);

    c.trades_per_day.reset();
    hv::core::EvalResult unknown = assemble_result(c);
    EXPECT_FALSE(unknown.trades_per_day.has_value());
    EXPECT_TRUE(unknown.trades_per_day_assumed);
    EXPECT_EQ(std::count(unknown.warnings.begin(), unknown.warnings.end(), no_window), 1);
}

TEST(Assemble, ChartSeriesAndProjection) {
    const Context c = two_profile_context();
    const hv::core::EvalResult r = assemble_result(c);
    ASSERT_TRUE(r._pca.has_value());
    ASSERT_EQ(r._pca->size(), 10u);
    ASSERT_TRUE(r._rec_xy.has_value());
    // The recommended point is looked up by position, which equals the index of its representative
    // in this context.
    EXPECT_EQ(*r._rec_xy, (*r._pca)[7]);
    EXPECT_EQ(*r._labels, c.rep_labels);
    EXPECT_EQ(*r._pf_series, c.metrics.col(Metric::profit_factor));
    EXPECT_EQ(*r._dd_series, c.metrics.col(Metric::drawdown));
    // The chosen profile's profit factors 1.3 .. 1.7 and drawdowns 5 .. 7.
    ASSERT_TRUE(r._pf_iqr && r._dd_iqr);
    // With five sorted values the quartiles fall on the second and fourth: 1.4 and 1.6 for profit
    // factor, 5.5 and 6.5 for drawdown.
    EXPECT_NEAR(r._pf_iqr->first, 1.4, 1e-12);
    EXPECT_NEAR(r._pf_iqr->second, 1.6, 1e-12);
    EXPECT_NEAR(r._dd_iqr->first, 5.5, 1e-12);
    EXPECT_NEAR(r._dd_iqr->second, 6.5, 1e-12);
    const Json pub = public_dict(r);
    // These fields serve the charts and must not reach the public JSON.
    for (const char* internal : {"_pca", "_labels", "_rec_xy", "_alt_label", "_pf_series"})
        EXPECT_FALSE(pub.contains(internal)) << internal;

    // Without profit-factor and drawdown columns their series and ranges are absent.
    Context net_only = c;
    for (Metric m : {Metric::profit_factor, Metric::drawdown}) {
        net_only.metrics.mapped[static_cast<int>(m)] = false;
        net_only.metrics.columns[static_cast<int>(m)].clear();
    }
    // The old row still held a profit factor and a drawdown, so it is rebuilt from the reduced
    // columns.
    net_only.rec_pass = pass_row(net_only, 7);
    // Without drawdown no profile can be held against the firm limit, so the fit becomes "n/a" and
    // the profile figures are emptied to agree with the missing columns.
    net_only.profiles[0].fit = net_only.profiles[1].fit = "n/a";
    net_only.profiles[0].pf = net_only.profiles[0].dd = net_only.profiles[1].pf = net_only.profiles[1].dd = std::nullopt;
    // Chosen and highest profile are made the same, so the case where the limit passes over a
    // better profile does not arise.
    net_only.chosen_id = net_only.highest_id = 0;
    net_only.candidate_fits = false;
    const hv::core::EvalResult n = assemble_result(net_only);
    EXPECT_FALSE(n._pf_series || n._dd_series || n._pf_iqr || n._dd_iqr);
}

TEST(Assemble, StrategyScreenSeesRecommendedValues) {
    Context c = two_profile_context();
    hv::core::EvalResult r = assemble_result(c);
    // The recommended multiplier of 2.0 is what triggers the martingale flag. The second flag
    // arises because none of the three inputs is a stop-loss.
    EXPECT_FALSE(r.strategy_fit);
    EXPECT_EQ(r.strategy_level, "unfit");
    EXPECT_EQ(r.strategy_headline,
              "Not suitable for prop-firm challenges as configured — martingale detected in the inputs.");
    ASSERT_EQ(r.strategy_flags.size(), 2u);
    EXPECT_EQ(r.strategy_flags[0]["inputs"], Json::array({"LotMultiplier"}));
    EXPECT_EQ(r.strategy_flags[1]["title"], "No stop-loss input detected");

    // The screen judges the recommended value and not the input's name alone: at 1.0 the strategy
    // is fit again, but stays at caution.
    c.params[1].recommended = 1.0;  // a multiplier of 1 increases nothing
    r = assemble_result(c);
    EXPECT_TRUE(r.strategy_fit);
    EXPECT_EQ(r.strategy_level, "caution");
}

TEST(Assemble, ReportIdDependsOnTheClockReading) {
    const Context c = two_profile_context();
    const auto t = at(2026, 9, 15, 8, 5, 9, 123456);
    // The given instant and the source name are used unchanged, so the id can be reproduced from
    // them.
    EXPECT_EQ(assemble_result(c, t).report_id, make_report_id("fixture.csv", t));
    EXPECT_NE(assemble_result(c, t).report_id, assemble_result(c, t + std::chrono::seconds(1)).report_id);
}
