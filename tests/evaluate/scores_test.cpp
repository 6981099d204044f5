/*
 * Checks compute_scores by feeding it hand-filled ScoreInputs and comparing sub-scores, quality,
 * overfitting fields and the exact detail sentences with figures worked out beforehand. Two
 * builders supply the starting points, one with a firm limit and full data, the other without a
 * firm or a trade column, and the later tests change a few fields of such a copy to isolate one
 * rule. by_key then turns the ordered sub-score list into a map so that a test can pick one by
 * key. The ramp and band helpers are tested directly, since the expected scores rest on them.
 */
#include "evaluate/scores.hpp"

#include "core/format.hpp"
#include "sentence_numbers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace hv::evaluate;

namespace {

// The map sorts by key, so the display order is lost and has to be checked on r.subscores itself.
// A repeated key would keep only its last entry. Indexing the result with a key that is not there
// creates a default SubScore instead of failing, so a renamed key shows up as a wrong score or an
// empty text.
std::map<std::string, hv::core::SubScore> by_key(const ScoreResult& r) {
    std::map<std::string, hv::core::SubScore> out;
    for (const auto& s : r.subscores) out[s.key] = s;
    return out;
}

// The first worked example: a firm limit of 10, a well-sampled landscape and plenty of trades.
ScoreInputs firm_example() {
    // Fields not set here keep the defaults of ScoreInputs. The tests rely on each call returning
    // a fresh object, so a change made for one case cannot leak into the next.
    ScoreInputs in;
    in.n_distinct = 250;
    in.n_passes = 1000;
    in.n_effective_inputs = 4;
    in.has_trades = in.has_pf = in.has_dd = true;
    in.has_rf = in.has_sharpe = in.has_profit = true;
    in.firm_max_loss = 10.0;
    in.firm_label = "FTMO 2-Step";
    in.med_pf = 1.6;
    in.med_rf = 2.1;
    in.med_sharpe = 1.1;
    in.med_profit = 2500;
    in.med_dd = 6.2;
    in.med_trades = 170;
    in.chosen_fit = "fits";
    in.rec_trades = 180;
    in.rec_dd = 6.0;
    in.edge_retention = 85;
    in.nb_dd = 6.5;
    // This gives 51 + 40 = 91, the plateau score expected below. compute_scores takes it as an
    // input, so a test that changes only edge_retention moves the overfitting risk and leaves this
    // score at 91.
    in.plateau_score = 0.6 * 85 + 0.4 * 100;
    return in;
}

// The second worked example: no firm, no trade column, a spiky optimum.
ScoreInputs no_firm_example() {
    // has_trades is left at its default, and the tests below expect that to mean no trade column:
    // evidence becomes a fixed 40 and the overfitting risk cannot fall below 40.
    ScoreInputs in;
    in.n_distinct = 60;
    in.n_passes = 200;
    in.n_effective_inputs = 3;
    in.has_pf = in.has_dd = true;
    in.has_rf = in.has_sharpe = in.has_profit = true;
    in.med_pf = 2.9;
    in.med_rf = 1.2;
    in.med_sharpe = -0.1;
    in.med_profit = 500;
    in.med_dd = 27.5;
    in.edge_retention = 40;
    // This gives 24 + 28 = 52.
    in.plateau_score = 0.6 * 40 + 0.4 * 70;
    return in;
}

}  // namespace

// The linear ramp is (x - lo) / (hi - lo) in percent, so 10 on 5..25 gives 5 / 20 = 25. The log
// ramp uses logarithms instead: ln(134 / 30) / ln(600 / 30) = 1.497 / 2.996, or 49.96, which puts
// 134 near the middle although it is far below the arithmetic midpoint of 315.
TEST(Ramps, EndsAndInterior) {
    EXPECT_DOUBLE_EQ(_lin_ramp(5, 5, 25), 0.0);  // lo tested first
    EXPECT_DOUBLE_EQ(_lin_ramp(25, 5, 25), 100.0);
    EXPECT_DOUBLE_EQ(_lin_ramp(10, 5, 25), 25.0);
    EXPECT_DOUBLE_EQ(_lin_ramp(0, 0, 0), 0.0);  // a zero-width ramp never divides
    EXPECT_DOUBLE_EQ(_log_ramp(30, 30, 600), 0.0);
    EXPECT_DOUBLE_EQ(_log_ramp(600, 30, 600), 100.0);
    EXPECT_NEAR(_log_ramp(134, 30, 600), 49.96, 0.005);
}

// A band includes its lower edge: 19.99 is still "Very Poor" and 20.0 is "Poor". 79.96 would print
// as 80.0 with one decimal yet stays "Good", so the band must be chosen from the unrounded score.
// The top band has to include 100 itself.
TEST(Bands, QualityBandEdges) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "Very Poor"}, {19.99, "Very Poor"}, {20.0, "Poor"},       {59.99, "Fair"},
        {60.0, "Good"},     {79.96, "Good"},      {80.0, "Very Good"},  {100.0, "Very Good"},
        {-3.0, "Very Good"},  // outside every row: the last row
    };
    for (auto [score, label] : cases) EXPECT_EQ(_band_for(score).first, label) << score;
    EXPECT_EQ(_band_for(79.96).second, "#8FA24E");
    EXPECT_EQ(_band_for(100.0).second, "#4E8D6E");
}

TEST(Scores, WorkedExampleWithFirmLimit) {
    ScoreResult r = compute_scores(firm_example());
    auto s = by_key(r);
    // Stops the test before the loop below, which indexes six entries.
    ASSERT_EQ(r.subscores.size(), 6u);
    const char* order[] = {"landscape", "evidence", "plateau", "overfit", "consistency", "ddfit"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.subscores[i].key, order[i]);
    // The landscape score is the log ramp from 30 to 600 applied to the 250 distinct results:
    // ln(250 / 30) / ln(20) = 2.120 / 2.996, or 70.78. The 1,000 passes appear only in the detail
    // text.
    EXPECT_NEAR(s["landscape"].score, 70.78, 0.005);
    EXPECT_NEAR(s["evidence"].score, 77.78, 0.005);
    EXPECT_NEAR(s["plateau"].score, 91.0, 1e-9);
    EXPECT_DOUBLE_EQ(s["overfit"].score, 100.0);
    EXPECT_DOUBLE_EQ(s["consistency"].score, 100.0);
    EXPECT_DOUBLE_EQ(s["ddfit"].score, 100.0);
    // Quality is not the plain mean of the six scores, which would be 89.93, so changing the share
    // of one sub-score moves this figure and the one in the next test.
    EXPECT_NEAR(r.quality, 88.61, 0.005);
    EXPECT_EQ(hv::core::fixed(r.quality, 1), "88.6");
    EXPECT_EQ(r.quality_band, "Very Good");
    EXPECT_DOUBLE_EQ(r.overfit_raw, 0.0);
    EXPECT_EQ(r.overfit_band, "Low");
    EXPECT_EQ(r.overfit_color, "#4E8D6E");
    EXPECT_EQ(r.overfit_driver, "");
    EXPECT_DOUBLE_EQ(r.rec_trades, 180.0);
    // Derived by compute_scores from its inputs: 180 trades / 4 effective inputs = 45.
    EXPECT_DOUBLE_EQ(r.trades_per_input, 45.0);
    EXPECT_EQ(r.dd_fit, "fits");

    EXPECT_EQ(s["landscape"].label, "Landscape sampling");
    EXPECT_EQ(s["landscape"].detail, "250 distinct results from 1,000 passes");
    EXPECT_EQ(s["evidence"].label, "Evidence per input");
    EXPECT_EQ(s["evidence"].detail, "180 trades for 4 effective inputs (45.0 per input)");
    EXPECT_EQ(s["plateau"].label, "Plateau robustness");
    EXPECT_EQ(s["plateau"].detail, "Nearby tested settings keep 85% of the edge; their drawdown 6.5% vs 6.0% here");
    EXPECT_EQ(s["overfit"].label, "Overfitting resistance");
    EXPECT_EQ(s["overfit"].detail, "No dominant overfitting signal");
    EXPECT_EQ(s["consistency"].label, "Metric agreement");
    EXPECT_EQ(s["consistency"].detail, "4/4 headline metrics point the same way");
    EXPECT_EQ(s["ddfit"].label, "Drawdown vs limit");
    EXPECT_EQ(s["ddfit"].detail, "Profile drawdown 6.2% vs FTMO 2-Step max loss 10%");
}

TEST(Scores, WorkedExampleWithoutFirmOrTrades) {
    ScoreResult r = compute_scores(no_firm_example());
    auto s = by_key(r);
    // The largest single risk counts, not a sum or a mean: the isolated peak at 40% retention
    // gives 66.67 and outweighs the 40 of the missing trade column. Overfitting resistance is the
    // complement, 100 - 66.67 = 33.33.
    EXPECT_NEAR(r.overfit_raw, 66.67, 0.005);
    EXPECT_EQ(r.overfit_band, "High");
    EXPECT_EQ(r.overfit_color, "#B4513E");
    EXPECT_EQ(r.overfit_driver, "isolated peak (nearby settings much worse)");
    // The same log ramp with 60 distinct results: ln(2) / ln(20) = 0.693 / 2.996, or 23.14.
    EXPECT_NEAR(s["landscape"].score, 23.14, 0.005);
    EXPECT_DOUBLE_EQ(s["evidence"].score, 40.0);
    EXPECT_NEAR(s["plateau"].score, 52.0, 1e-9);
    EXPECT_NEAR(s["overfit"].score, 33.33, 0.005);
    EXPECT_DOUBLE_EQ(s["consistency"].score, 75.0);
    EXPECT_NEAR(s["ddfit"].score, 60.0, 1e-9);
    EXPECT_NEAR(r.quality, 44.13, 0.005);
    EXPECT_EQ(r.quality_band, "Fair");
    // Without a firm limit there is nothing to fit, and without a trade column both trade figures
    // stay 0 instead of being estimated.
    EXPECT_EQ(r.dd_fit, "n/a");
    EXPECT_DOUBLE_EQ(r.rec_trades, 0.0);
    EXPECT_DOUBLE_EQ(r.trades_per_input, 0.0);

    EXPECT_EQ(s["evidence"].detail, "Trade count column not mapped — evidence unverified");
    EXPECT_EQ(s["plateau"].detail, "Nearby tested settings keep 40% of the edge");
    EXPECT_EQ(s["overfit"].detail, "Main risk: isolated peak (nearby settings much worse)");
    EXPECT_EQ(s["consistency"].detail, "3/4 headline metrics point the same way");
    EXPECT_EQ(s["ddfit"].label, "Drawdown sanity");
    EXPECT_EQ(s["ddfit"].detail, "Profile drawdown 27.5%");
}

TEST(Scores, DrawdownSubScore) {
    struct Case {
        std::optional<double> limit;
        double dd;
        double score;
    };
    // Under a limit of 10 the score is full up to 7, then falls in a straight line to 0 at the
    // limit: 8.5 is halfway, so 50. Without a limit it falls from 100 at 15 to 20 at 40 and stays
    // there: 27.5 is halfway, so 60. A drawdown of 0.5 or less scores 25 in both modes, because
    // the plausibility test comes before the comparison with the limit.
    const Case cases[] = {
        {10.0, 7.0, 100.0}, {10.0, 8.5, 50.0}, {10.0, 10.0, 0.0}, {10.0, 14.0, 0.0},
        {std::nullopt, 15.0, 100.0}, {std::nullopt, 27.5, 60.0}, {std::nullopt, 40.0, 20.0},
        {std::nullopt, 55.0, 20.0}, {std::nullopt, 0.6, 100.0},
        {std::nullopt, 0.5, 25.0}, {10.0, 0.3, 25.0},
    };
    for (const auto& c : cases) {
        ScoreInputs in = firm_example();
        in.firm_max_loss = c.limit;
        in.med_dd = c.dd;
        EXPECT_NEAR(by_key(compute_scores(in))["ddfit"].score, c.score, 1e-9)
            << c.dd << (c.limit ? " with limit" : " without limit");
    }
    ScoreInputs in = no_firm_example();
    in.med_dd = 0.5;
    EXPECT_EQ(by_key(compute_scores(in))["ddfit"].detail, "DD 0.5% is implausibly low — check the data");
    in.has_dd = false;
    // Plain auto copies the entry out of the temporary map; a reference would dangle after this
    // statement.
    auto unmapped = by_key(compute_scores(in))["ddfit"];
    EXPECT_DOUBLE_EQ(unmapped.score, 45.0);
    EXPECT_EQ(unmapped.detail, "Drawdown column not mapped");
}

TEST(Scores, OverfittingDriverAndBands) {
    // Without a trade column the risk is at least 40: never "Low".
    ScoreInputs in = no_firm_example();
    // Full retention and a modest profit factor remove the other two risks, which leaves the 40
    // that stands for a missing trade column.
    in.edge_retention = 100;
    in.med_pf = 1.5;
    ScoreResult r = compute_scores(in);
    EXPECT_DOUBLE_EQ(r.overfit_raw, 40.0);
    EXPECT_EQ(r.overfit_band, "Medium");
    EXPECT_EQ(r.overfit_driver, "too few trades per input");

    // All three risks equal (50): the first one names the driver.
    ScoreInputs tie = firm_example();
    tie.rec_trades = 70;  // 17.5 per input: (30 - 17.5) / 25 = 50 %
    tie.med_pf = 3.75;    // halfway up the profit-factor ramp
    tie.edge_retention = 50;
    ScoreResult t = compute_scores(tie);
    EXPECT_NEAR(t.overfit_raw, 50.0, 1e-9);
    EXPECT_EQ(t.overfit_driver, "too few trades per input");

    // Below 30 the driver is not shown.
    tie.rec_trades = 100;  // 25 per input: 20 %
    // A profit factor of 2.0 and a retention of 80 add less than the trade risk, so the result is
    // (30 - 25) / 25 = 20 %.
    tie.med_pf = 2.0;
    tie.edge_retention = 80;
    ScoreResult low = compute_scores(tie);
    EXPECT_NEAR(low.overfit_raw, 20.0, 1e-9);
    EXPECT_EQ(low.overfit_driver, "");
    EXPECT_EQ(by_key(low)["overfit"].detail, "No dominant overfitting signal");

    // An implausibly high profit factor becomes the driver once it leads.
    tie.med_pf = 4.5;
    ScoreResult pf = compute_scores(tie);
    EXPECT_NEAR(pf.overfit_raw, 80.0, 1e-9);
    EXPECT_EQ(pf.overfit_driver, "implausibly high profit factor");
}

TEST(Scores, TradesPerInputAndLandscapeFloor) {
    ScoreInputs in = firm_example();
    in.n_effective_inputs = 0;  // no effective input: trades per input is the trade count itself
    in.n_distinct = 0;          // treated as 1 distinct result
    // Seven digits make the detail show both thousands separators. The detail also prints the raw
    // 0 distinct results, although the score is computed from 1.
    in.n_passes = 1234567;
    ScoreResult r = compute_scores(in);
    EXPECT_DOUBLE_EQ(r.trades_per_input, 180.0);
    EXPECT_DOUBLE_EQ(by_key(r)["landscape"].score, 0.0);
    EXPECT_EQ(by_key(r)["landscape"].detail, "0 distinct results from 1,234,567 passes");
}

TEST(Scores, WhatWasNotMeasuredEarnsNoMarks) {
    // An export whose inputs never vary: no effective input, so no tested neighbours and no
    // evidence per input. Today's placeholders (retention and plateau 100, the trade count as
    // "per input") must not score as perfect.
    ScoreInputs in = firm_example();
    in.n_effective_inputs = 0;
    in.rec_trades = 481;
    in.edge_retention = 100;
    in.nb_dd.reset();
    in.plateau_score = 100;
    // This flag, not the plateau_score of 100 above, decides the result: an unmeasured plateau
    // scores 0.
    in.plateau_measured = false;
    auto s = by_key(compute_scores(in));
    EXPECT_DOUBLE_EQ(s["evidence"].score, 50.0);  // the trade count's half only
    EXPECT_EQ(s["evidence"].detail,
              "481 trades; evidence per input cannot be measured: no optimised input varies");
    EXPECT_DOUBLE_EQ(s["plateau"].score, 0.0);
    EXPECT_EQ(s["plateau"].detail, "Cannot be measured: no optimised input varies");
    EXPECT_LT(compute_scores(in).quality, 80.0);  // was "Very Good" (96.7) on the placeholders

    // plateau_measured is still false, so the score is withheld as before and only the stated
    // reason depends on the number of inputs.
    in.n_effective_inputs = 2;  // inputs, but the pick has no tested neighbour
    EXPECT_EQ(by_key(compute_scores(in))["plateau"].detail,
              "Cannot be measured: the recommended pass has no tested neighbours");
}

TEST(Scores, MetricAgreementJudgesOnlyTheMetricsOfTheExport) {
    struct Case {
        const char* what;
        bool rf, sharpe;
        double score;
        const char* detail;
    };
    // The worked example's medians all agree (PF 1.6, RF 2.1, Sharpe 1.1, profit 2500).
    const Case cases[] = {
        {"all four", true, true, 100.0, "4/4 headline metrics point the same way"},
        {"no recovery factor or Sharpe", false, false, 100.0, "2/2 headline metrics point the same way"},
        {"no Sharpe", true, false, 100.0, "3/3 headline metrics point the same way"},
    };
    for (const auto& c : cases) {
        ScoreInputs in = firm_example();
        in.has_rf = c.rf;
        in.has_sharpe = c.sharpe;
        // If the has_ flags were ignored, these zeros would count as metrics that disagree, and an
        // export with two good metrics would no longer score 100.
        if (!c.rf) in.med_rf = 0.0;  // an absent metric keeps its default
        if (!c.sharpe) in.med_sharpe = 0.0;
        auto s = by_key(compute_scores(in));
        EXPECT_DOUBLE_EQ(s["consistency"].score, c.score) << c.what;
        EXPECT_EQ(s["consistency"].detail, c.detail) << c.what;
    }
    // Net profit alone, and negative: 0 of 1, not 0 of 4.
    ScoreInputs loss = firm_example();
    // med_rf and med_sharpe keep their good values here, so counting either of them in spite of
    // its flag would change 0/1.
    loss.has_pf = loss.has_rf = loss.has_sharpe = false;
    loss.med_pf = 1.0;
    loss.med_profit = -40.0;
    EXPECT_EQ(by_key(compute_scores(loss))["consistency"].detail,
              "0/1 headline metrics point the same way");
}

TEST(Scores, DdFitFollowsChosenProfileOnlyUnderALimit) {
    ScoreInputs in = firm_example();
    in.chosen_fit = "exceeds";
    EXPECT_EQ(compute_scores(in).dd_fit, "exceeds");
    // chosen_fit still says "exceeds", but without a limit it must not reach the result.
    in.firm_max_loss.reset();
    EXPECT_EQ(compute_scores(in).dd_fit, "n/a");
}

namespace {

// Whatever the file held, a detail shows at most 6 significant digits of it: never the 309
// digits of a drawdown near the top of the double range.
TEST(SubScoreDetails, NumbersFromTheFileShowAtMostSixSignificantDigits) {
    struct Case {
        double value;
        const char* ddfit;     // the drawdown detail, with the firm limit
        const char* evidence;  // the evidence detail
    };
    const Case cases[] = {
        {1e308, "Profile drawdown 1e+308% vs FTMO 2-Step max loss 10%",
         "1e+308 trades for 4 effective inputs (2.5e+307 per input)"},
        {1e-300, "DD 0.0% is implausibly low \xE2\x80\x94 check the data",
         "0 trades for 4 effective inputs (0.0 per input)"},
        {123456789.123, "Profile drawdown 123.457 million% vs FTMO 2-Step max loss 10%",
         "123.457 million trades for 4 effective inputs (30.8642 million per input)"},
    };
    for (const auto& c : cases) {
        ScoreInputs in = firm_example();
        // The same value goes into every field that a detail sentence prints, so the digit count
        // below covers the plateau text as well. The per-input figures are the value divided by 4,
        // such as 1e308 / 4 = 2.5e+307.
        in.med_dd = in.rec_dd = c.value;
        in.rec_trades = c.value;
        in.nb_dd = c.value;
        in.edge_retention = c.value;
        const auto subs = by_key(compute_scores(in));
        EXPECT_EQ(subs.at("ddfit").detail, c.ddfit);
        EXPECT_EQ(subs.at("evidence").detail, c.evidence);
        for (const auto& [key, s] : subs)
            EXPECT_LE(hv::test_numbers::most_significant_digits(s.detail), 6u) << key << ": " << s.detail;
    }
}

}  // namespace
