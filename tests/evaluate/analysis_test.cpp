// The shared analysis step: challenge scenarios of the recommended pass, the in-sample side
// of the out-of-sample comparison, and the whole analysis on generated exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "evaluate/analysis.hpp"
#include "gen/generator.hpp"
#include "simulator/calibrate.hpp"

namespace hv::evaluate {
namespace {

using core::Json;

// Builds a successful evaluation whose profile medians are fixed and whose recommended pass comes
// from the caller. A key left out of rec_pass therefore shows whether the code under test falls
// back to the median, since the medians (1.4, 80, 6.0) differ from the figures the tests put in
// the pass.
core::EvalResult result_with(Json rec_pass) {
    core::EvalResult r;
    r.ok = true;
    r.rec_pass = std::move(rec_pass);
    r.med_pf = 1.4;
    r.med_trades = 80;
    r.med_dd = 6.0;
    r.med_winrate = 55.0;
    r.med_sharpe = 0.9;
    r.med_profit = 2500.0;
    r.firm = "ftmo";
    return r;
}

// Scenarios are compared through their public JSON, so a difference in a published field fails the
// test and prints readably. The array keeps the order of the firms, so a swapped order fails as
// well.
Json dicts(const Scenarios& s) {
    Json out = Json::array();
    for (const auto& c : s) out.push_back(simulator::public_dict(c));
    return out;
}

// The list stays two firms long: a known firm from outside the defaults takes the front place and
// the5ers_new drops out. A firm that is already a default changes nothing, so the5ers_new stays
// second, and "none" or an unknown name gives the plain defaults.
TEST(ChallengeFirms, KnownFirmOutsideTheDefaultsComesFirst) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"the5ers_classic", {"the5ers_classic", "ftmo"}},
        {"the5ers_new", {"ftmo", "the5ers_new"}},
        {"ftmo", {"ftmo", "the5ers_new"}},
        {"none", {"ftmo", "the5ers_new"}},
        {"xyz", {"ftmo", "the5ers_new"}},
    };
    for (const auto& [firm, expected] : cases) EXPECT_EQ(_challenge_firms(firm), expected) << firm;
}

TEST(Challenge, OnePercentComparisonOnlyWhenTheRiskDiffers) {
    EXPECT_FALSE(_wants_one_percent(std::nullopt));
    // Zero lies a full point away from 1 %, yet it is treated like a missing risk, so the distance
    // alone does not decide.
    EXPECT_FALSE(_wants_one_percent(0.0));
    EXPECT_FALSE(_wants_one_percent(1.03));
    EXPECT_FALSE(_wants_one_percent(0.97));
    EXPECT_FALSE(_wants_one_percent(1.05));  // exactly 0.05 away is not more than 0.05
    EXPECT_FALSE(_wants_one_percent(0.95));
    EXPECT_TRUE(_wants_one_percent(1.06));
    EXPECT_TRUE(_wants_one_percent(0.94));
    EXPECT_TRUE(_wants_one_percent(1.2));
    EXPECT_TRUE(_wants_one_percent(0.5));
}

// The pass carries no win rate, so 55 comes from the median, while profit factor, trades and
// drawdown come from the pass (1.6, 120, 8.5) and not from the medians (1.4, 80, 6.0).
TEST(Challenge, CalibratedScenariosForTheRecommendedPass) {
    core::EvalResult r = result_with(Json{{"pass_id", 7}, {"pf", 1.6}, {"dd", 8.5}, {"trades", 120}});
    r.firm = "the5ers_classic";
    r.trades_per_day = 2.0;
    // The call also writes the calibrated risk into r, which is why r is not const and why the
    // check on r.calibrated_risk must come after it.
    const ChallengeScenarios s = _challenge(r);

    const auto risk = simulator::calibrate_risk(1.6, 55.0, 120.0, 8.5);
    ASSERT_TRUE(risk);
    EXPECT_EQ(r.calibrated_risk, risk);
    EXPECT_EQ(s.win_rate, 55.0);
    ASSERT_TRUE(s.sims);
    // The expected scenarios are simulated afresh from the same inputs. Equality holds only while
    // the simulation gives the same figures on every run with equal arguments.
    const auto expected = simulator::simulate_all(
        1.6, 55.0, {.risk_pct = *risk, .trades_per_day = 2.0, .firms = {"the5ers_classic", "ftmo"}});
    EXPECT_EQ(dicts(*s.sims), dicts(expected));
    // The second set is tied to the rule and not to a fixed risk figure, so this check holds
    // whichever side of the 0.05 band the calibration lands on.
    EXPECT_EQ(s.sims_1pct.has_value(), _wants_one_percent(risk));
    if (s.sims_1pct) {
        const auto flat = simulator::simulate_all(
            1.6, 55.0, {.risk_pct = 1.0, .trades_per_day = 2.0, .firms = {"the5ers_classic", "ftmo"}});
        EXPECT_EQ(dicts(*s.sims_1pct), dicts(flat));
    }
}

TEST(Challenge, FallsBackToTheProfileMediansAndDefaults) {
    core::EvalResult r = result_with(Json::object());
    r.med_winrate = 0.0;  // no win-rate column: 50 %
    const ChallengeScenarios s = _challenge(r);
    EXPECT_EQ(s.win_rate, 50.0);
    EXPECT_EQ(r.calibrated_risk, simulator::calibrate_risk(1.4, 50.0, 80.0, 6.0));
    ASSERT_TRUE(s.sims);
    ASSERT_EQ(s.sims->size(), 2u);
    EXPECT_EQ((*s.sims)[0].firm, "ftmo");
    EXPECT_EQ((*s.sims)[1].firm, "the5ers_new");
    EXPECT_EQ((*s.sims)[0].trades_per_day, DEFAULT_TPD);
    EXPECT_EQ((*s.sims)[0].risk_pct, *r.calibrated_risk);
}

TEST(Challenge, WithoutTradesOrDrawdownSimulatesAtOnePercent) {
    core::EvalResult r = result_with(Json{{"pf", 1.5}, {"trades", 0}, {"dd", 0}});
    // The median trade count is cleared too; otherwise the helper's 80 trades would still be there
    // as a possible source for the calibration.
    r.med_trades = 0.0;
    const ChallengeScenarios s = _challenge(r);
    EXPECT_FALSE(r.calibrated_risk);
    ASSERT_TRUE(s.sims);
    EXPECT_EQ((*s.sims)[0].risk_pct, 1.0);
    // The main set already runs at 1 %, so a second set at the same risk would only repeat it.
    EXPECT_FALSE(s.sims_1pct);
}

// An unfit strategy is neither calibrated nor simulated, although its pass has every figure a
// calibration needs. The win rate is still filled in, here from the median of 61.
TEST(Challenge, UnfitStrategyHasNoScenarios) {
    core::EvalResult r = result_with(Json{{"pf", 1.6}, {"dd", 8.5}, {"trades", 120}});
    r.strategy_level = "unfit";
    r.med_winrate = 61.0;
    const ChallengeScenarios s = _challenge(r);
    EXPECT_FALSE(s.sims);
    EXPECT_FALSE(s.sims_1pct);
    EXPECT_FALSE(r.calibrated_risk);
    EXPECT_EQ(s.win_rate, 61.0);
}

// Recovery factor is listed as found, but neither the pass nor the helper gives it a value, so it
// is left out instead of appearing as zero. Sharpe ratio and win rate have medians but are not in
// metrics_found, so they stay out too.
TEST(IsMetrics, RecommendedPassFirstThenMediansForTheMetricsUsed) {
    core::EvalResult r = result_with(Json{{"pf", 1.7}, {"dd", 9.0}});
    r.metrics_found = {"profit_factor", "recovery_factor", "drawdown", "net_profit", "trades"};
    const oos::Metrics m = _is_metrics(r);
    EXPECT_EQ(m, (oos::Metrics{{"profit_factor", 1.7}, {"drawdown", 9.0}, {"net_profit", 2500.0},
                               {"trades", 80.0}}));
}

// A small out-of-sample optimisation around Period 14 / Lots 0.1.
std::string oos_file() {
    std::string csv = "Period,Lots,Profit Factor,Trades,Profit,Equity DD %\n";
    // Nine periods times two lot sizes give 18 rows, and only 14 with 0.1 is profitable. A match
    // on the wrong row, or on one input alone, would bring in the losing figures.
    for (int period = 10; period <= 18; ++period)
        for (const char* lots : {"0.1", "0.2"})
            csv += std::to_string(period) + "," + lots + "," +
                   (period == 14 && std::string(lots) == "0.1" ? "1.30,40,900,7.0"
                                                                : "0.90,30,-200,12.0") +
                   "\n";
    return csv;
}

TEST(RunOos, ComparesAtTheRecommendedInputs) {
    // 2000 profit over 100 trades is 20 per trade. The matching later row has 900 over 40, or 22.5
    // per trade, and 22.5 / 20 = 1.125 is reported as a wfe of 112.
    core::EvalResult r = result_with(Json{{"pf", 1.6}, {"dd", 8.5}, {"trades", 100}, {"profit", 2000}});
    r.metrics_found = {"profit_factor", "drawdown", "trades", "net_profit"};
    core::ParamRec period;
    period.name = "Period";
    period.recommended = 14;
    period.is_integer = true;
    core::ParamRec lots;
    lots.name = "Lots";
    lots.recommended = 0.1;
    r.params = {period, lots};
    // Comparing the dumped text also pins the order of the inputs and that an integer input is
    // written as 14, not 14.0.
    EXPECT_EQ(_recommended_inputs(r).dump(), R"({"Period":14,"Lots":0.1})");

    const Json c = _run_oos(r, oos_file(), "later.csv");
    EXPECT_EQ(c["oos_source"], "later.csv");
    EXPECT_EQ(c["matched_point"], true);
    // Both inputs have to agree, which leaves one of the 18 rows.
    EXPECT_EQ(c["n_rows"], 1);
    // expectancy 20 in-sample, 22.5 out-of-sample
    EXPECT_EQ(c["wfe"], 112);
    EXPECT_EQ(c["level"], "robust");
    // The specified keys, the file name, then how the file was read and where each metric came from.
    std::vector<std::string> keys;
    for (const auto& [k, v] : c.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "headline", "wfe", "wfe_basis",
                                              "oos_profitable", "rows", "dd_flag", "n_rows",
                                              "matched_point", "oos_source", "oos_shape",
                                              "oos_sources"}));
    EXPECT_EQ(c["oos_shape"], "table of passes");
    EXPECT_EQ(c["oos_sources"]["trades"], "column \"Trades\"");

    // An upload without usable figures comes back as an object with just an error and a reason, so
    // a caller has to look for "error" before reading the comparison keys.
    const Json bad = _run_oos(r, "a,b\nx,y\n", "later.csv");
    EXPECT_EQ(bad, Json({{"error", OOS_UNREADABLE},
                         {"reason", "no metric column, list of trades or metric label was found"}}));
}

TEST(Analyze, WholeAnalysisOfAGeneratedExport) {
    gen::GenOptions o;
    o.seed = 5;
    o.passes = 400;
    o.win_rate = true;
    const std::string data = gen::make_export(o, gen::Format::csv);
    gen::GenOptions later = o;
    // Another seed and half the passes make the later run a different data set over the same kind
    // of export.
    later.seed = 6;
    later.passes = 200;
    const std::string oos_data = gen::make_export(later, gen::Format::csv);

    const Analysis a = analyze({.bytes = data, .filename = "opt.csv", .firm = "the5ers_classic",
                                .oos = OosUpload{oos_data, "later.csv"}});
    ASSERT_TRUE(a.result.ok) << a.result.error.value_or("");
    const Json j = public_dict(a);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"result", "sims", "sims_1pct", "oos"}));
    EXPECT_EQ(j["result"]["calibrated_risk"].is_null(), !a.result.calibrated_risk.has_value());
    // The strategy level follows from the generated data, so the scenario checks run only when the
    // strategy was not judged unfit; an unfit one has no sims to index.
    if (a.result.strategy_level != "unfit") {
        ASSERT_TRUE(a.sims);
        EXPECT_EQ((*a.sims)[0].firm, "the5ers_classic");
        EXPECT_EQ(j["sims"].size(), 2u);
        EXPECT_EQ(j["sims_1pct"].is_null(), !_wants_one_percent(a.result.calibrated_risk));
    }
    ASSERT_TRUE(a.oos);
    EXPECT_EQ((*a.oos)["oos_source"], "later.csv");
    EXPECT_EQ(a.is_metrics, _is_metrics(a.result));
    // Same fallback as in the challenge step: a median win rate of 0 means 50 %.
    EXPECT_EQ(a.sim_win_rate, a.result.med_winrate > 0 ? a.result.med_winrate : 50.0);

    // The same upload always gives the same answer, also while a listener hears each stage in
    // the order the analysis runs them.
    std::vector<Stage> heard;
    const Analysis again = analyze({.bytes = data, .filename = "opt.csv",
                                    .firm = "the5ers_classic",
                                    .oos = OosUpload{oos_data, "later.csv"},
                                    .progress = [&](Stage s) { heard.push_back(s); }});
    // The list ends with out_of_sample because this request carries a later run.
    std::vector<Stage> expected = {Stage::reading, Stage::preparation, Stage::input_impact,
                                   Stage::profiles, Stage::recommendation, Stage::challenge,
                                   Stage::out_of_sample};
    EXPECT_EQ(heard, expected);
    Json j2 = public_dict(again);
    for (Json* x : {const_cast<Json*>(&j), &j2}) {
        (*x)["result"].erase("report_id");
        (*x)["result"].erase("created_utc");
    }
    EXPECT_EQ(j, j2);
}

// Once the analysis says it has read the export for the last time its owner may free it: the
// bytes are overwritten then, and the answer (its window from the export's title too) must be
// the one of an analysis that kept them. The comparison with a later run reads them again, so
// with an out-of-sample upload it never says so.
TEST(Analyze, TheExportIsNotReadAfterItsBytesAreReleased) {
    gen::GenOptions o;
    o.seed = 8;
    o.passes = 300;
    const std::string original = gen::make_export(o, gen::Format::xml);
    // The report id and creation time depend on the clock, so they are removed before two analyses
    // are compared.
    const auto without_ids = [](const Analysis& a) {
        Json j = public_dict(a);
        j["result"].erase("report_id");
        j["result"].erase("created_utc");
        return j;
    };
    const Analysis kept = analyze({.bytes = original, .filename = "opt.xml"});
    ASSERT_TRUE(kept.result.ok) << kept.result.error.value_or("");
    // Without a window in the first answer, the comparison below could not show that the title was
    // read before the release.
    ASSERT_FALSE(kept.result.window_start.empty());

    // The callback overwrites this copy, so the original stays intact for the last analysis.
    std::string bytes = original;
    int released = 0;
    std::vector<Stage> heard;
    const Analysis a = analyze({.bytes = bytes,
                                .filename = "opt.xml",
                                .progress = [&](Stage s) { heard.push_back(s); },
                                .bytes_read = [&] {
                                    ++released;
                                    // The release has to come while reading is still the latest
                                    // stage announced, before preparation starts.
                                    EXPECT_EQ(heard.back(), Stage::reading);
                                    std::fill(bytes.begin(), bytes.end(), '\0');
                                }});
    EXPECT_EQ(released, 1);
    EXPECT_EQ(without_ids(a), without_ids(kept));

    gen::GenOptions later = o;
    later.seed = 9;
    const std::string oos_data = gen::make_export(later, gen::Format::xml);
    released = 0;
    analyze({.bytes = original,
             .filename = "opt.xml",
             .oos = OosUpload{oos_data, "later.xml"},
             .bytes_read = [&] { ++released; }});
    EXPECT_EQ(released, 0);
}

// Preparation is announced before the failure is known, so two stages are heard. The later run "x"
// is not looked at: oos stays empty instead of holding an error object.
TEST(Analyze, FailedEvaluationStopsBeforeTheChallenge) {
    std::vector<Stage> heard;
    const Analysis a = analyze({.bytes = "a,b\n1,2\n", .filename = "tiny.csv",
                                .oos = OosUpload{"x", "later.csv"},
                                .progress = [&](Stage s) { heard.push_back(s); }});
    EXPECT_FALSE(a.result.ok);
    EXPECT_EQ(heard, (std::vector<Stage>{Stage::reading, Stage::preparation}));
    EXPECT_FALSE(a.sims);
    EXPECT_FALSE(a.oos);
    EXPECT_FALSE(a.result.calibrated_risk);
}

}  // namespace
}  // namespace hv::evaluate
