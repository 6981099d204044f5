// The report's computed texts and records: the verdict paragraph and the acceptance envelope.
#include <gtest/gtest.h>

#include "report/fixture.hpp"
#include "report/pages.hpp"
#include "report/values.hpp"

namespace hv::report {
namespace {

using core::Json;
using testing::sample_result;

TEST(Envelope, WorkedExample) {
    core::EvalResult r = sample_result();
    r.rec_pass = Json{{"pass_id", 1}, {"pf", 1.80}, {"dd", 8.0}, {"trades", 200}, {"profit", 5000}};
    r.firm_max_loss = 10.0;
    const Envelope e = _envelope(r);
    EXPECT_NEAR(*e.pf_min, 1.32, 1e-12);
    EXPECT_NEAR(*e.pf_tgt, 1.56, 1e-12);
    EXPECT_DOUBLE_EQ(*e.dd_is, 8.0);
    EXPECT_NEAR(*e.dd_max, 9.0, 1e-12);
    ASSERT_TRUE(e.exp_is && e.exp_min);
    EXPECT_DOUBLE_EQ(*e.exp_is, 25.0);
    EXPECT_DOUBLE_EQ(*e.exp_min, 10.0);
}

// One result is rewritten between the calls, so a field set for one case stays in force for the
// later ones: the medians set for the empty pass also serve the pass with null values.
TEST(Envelope, EdgeCases) {
    core::EvalResult r = sample_result();
    // No edge: both profit-factor bounds sit at 1.
    r.rec_pass = Json{{"pf", 0.9}, {"dd", 4.0}, {"trades", 0}};
    r.firm_max_loss = 10.0;
    Envelope e = _envelope(r);
    EXPECT_DOUBLE_EQ(*e.pf_min, 1.0);
    EXPECT_DOUBLE_EQ(*e.pf_tgt, 1.0);
    EXPECT_DOUBLE_EQ(*e.dd_max, 6.0);  // 1.5 x 4 stays below 0.9 x 10
    EXPECT_FALSE(e.exp_is);           // no trades, no expectancy

    // Without a firm limit (absent or zero) the drawdown cap is 1.5 x in-sample.
    r.rec_pass = Json{{"pf", 2.0}, {"dd", 8.0}};
    r.firm_max_loss = std::nullopt;
    EXPECT_DOUBLE_EQ(*_envelope(r).dd_max, 12.0);
    // Read literally, a limit of 0 would cap drawdown at 0.9 x 0 = 0; the expected 12 = 1.5 x 8
    // shows that zero counts as no limit.
    r.firm_max_loss = 0.0;
    EXPECT_DOUBLE_EQ(*_envelope(r).dd_max, 12.0);

    // Missing pass keys fall back to the profile medians; no net-profit column gives 0.
    r.rec_pass = Json::object();
    r.med_pf = 1.5;
    r.med_dd = 6.0;
    r.med_trades = 300;
    // A median profit of 0 over 300 trades is a real expectancy of 0, so the optional is filled.
    // With zero trades, as in the first case, there is nothing to divide by and it stays empty.
    r.med_profit = 0.0;
    e = _envelope(r);
    EXPECT_NEAR(*e.pf_min, 1.2, 1e-12);
    EXPECT_DOUBLE_EQ(*e.dd_is, 6.0);
    ASSERT_TRUE(e.exp_is);
    EXPECT_DOUBLE_EQ(*e.exp_is, 0.0);
    EXPECT_DOUBLE_EQ(*e.exp_min, 0.0);

    // A pass with null values counts them as missing.
    r.rec_pass = Json{{"pf", nullptr}, {"dd", nullptr}, {"trades", 100}, {"profit", 250.0}};
    // PF falls back to the median 1.5, so the target is 1 + 0.7 x 0.5 = 1.35. Trades and profit
    // still come from the pass: 250 / 100 = 2.5, not the medians' 0 / 300.
    e = _envelope(r);
    EXPECT_NEAR(*e.pf_tgt, 1.35, 1e-12);
    EXPECT_DOUBLE_EQ(*e.exp_is, 2.5);
}

// Presence of a bound must follow `metrics_found`, not the numbers in the result; the values of
// the bounds are left to the tests above.
TEST(Envelope, MetricsWithoutAColumnSetNoBound) {
    // Each case: the metrics the export had; which bounds exist; why net per trade is unknown.
    struct Case {
        std::vector<std::string> found;
        bool pf, dd, exp;
        const char* exp_missing;
    };
    const Case cases[] = {
        {{"profit_factor", "drawdown", "trades", "net_profit"}, true, true, true, ""},
        {{"drawdown", "trades", "net_profit"}, false, true, true, ""},
        {{"profit_factor", "trades", "net_profit"}, true, false, true, ""},
        {{"profit_factor", "drawdown", "net_profit"}, true, true, false, "no trade column"},
        {{"profit_factor", "drawdown", "trades"}, true, true, false, "no net-profit column"},
        {{"net_profit"}, false, false, false, "no trade column"},
    };
    for (const Case& c : cases) {
        core::EvalResult r = sample_result();
        r.metrics_found = c.found;
        // What a result holds for metrics it has no column for: the defaults.
        r.rec_pass = Json{{"pass_id", 3}, {"trades", 200}, {"profit", 5000}};
        // Taken for real medians, 1.0 and 0.0 would yield a PF minimum of 1 and a drawdown cap of
        // 0, bounds that look genuine though the export never had the column.
        r.med_pf = 1.0;
        r.med_dd = 0.0;
        const Envelope e = _envelope(r);
        const std::string at = ::testing::PrintToString(c.found);
        EXPECT_EQ(e.pf_min.has_value(), c.pf) << at;
        EXPECT_EQ(e.pf_tgt.has_value(), c.pf) << at;
        EXPECT_EQ(e.dd_max.has_value(), c.dd) << at;
        EXPECT_EQ(e.dd_is.has_value(), c.dd) << at;
        EXPECT_EQ(e.exp_min.has_value(), c.exp) << at;
        EXPECT_EQ(e.exp_missing, c.exp_missing) << at;
    }
}

// A "tight" profile counts as inside the limit and shares the wording of "fits". "exceeds" and
// "n/a" get wordings of their own, so an unchecked drawdown is not reported as a breach.
TEST(FirmPhrase, SaysFilteredOnlyWhenTheChosenProfileIsInsideTheLimit) {
    struct Case {
        const char* dd_fit;
        bool drawdown_column;
        const char* phrase;
    };
    const Case cases[] = {
        {"fits", true, " and filtered to keep drawdown inside FTMO (2-Step)'s 10% max loss"},
        {"tight", true, " and filtered to keep drawdown inside FTMO (2-Step)'s 10% max loss"},
        {"exceeds", true, "; no profile keeps drawdown inside FTMO (2-Step)'s 10% max loss"},
        {"n/a", false,
         "; drawdown could not be checked against FTMO (2-Step)'s 10% max loss: no drawdown "
         "column"},
    };
    for (const Case& c : cases) {
        core::EvalResult r = sample_result();
        r.dd_fit = c.dd_fit;
        // The replacement list leaves out `drawdown` and keeps the others, so the phrase can give
        // the absent column as its reason.
        if (!c.drawdown_column)
            r.metrics_found = {"profit_factor", "recovery_factor", "sharpe", "trades", "net_profit"};
        EXPECT_EQ(firm_phrase(r), c.phrase) << c.dd_fit;
    }
    EXPECT_EQ(firm_phrase(sample_result(6, false)), "");  // no firm, no phrase
}

// The band picks the text, except that an "unfit" strategy overrides even "Very Good". "caution"
// changes nothing here, and an empty band is treated like a weak one.
TEST(CallToAction, WordingFollowsTheBand) {
    const Brand b;
    struct Case {
        const char* band;
        const char* level;
        const std::string* title;
        const std::string* body;
    };
    // The rows point into `b`, the same brand handed to the function, so rewording a brand text
    // does not break the test; swapping two texts does.
    const Case cases[] = {
        {"Very Good", "ok", &b.cta_title, &b.cta_body},
        {"Good", "caution", &b.cta_title, &b.cta_body},
        {"Fair", "ok", &b.cta_title, &b.cta_body_fair},
        {"Poor", "ok", &b.cta_title_weak, &b.cta_body_weak},
        {"Very Poor", "ok", &b.cta_title_weak, &b.cta_body_weak},
        {"", "ok", &b.cta_title_weak, &b.cta_body_weak},
        {"Very Good", "unfit", &b.cta_title_unfit, &b.cta_body_unfit},
    };
    for (const Case& c : cases) {
        core::EvalResult r = sample_result();
        r.quality_band = c.band;
        r.strategy_level = c.level;
        const CallToAction cta = call_to_action_text(r, b);
        EXPECT_EQ(cta.title, *c.title) << c.band << " " << c.level;
        EXPECT_EQ(cta.body, *c.body) << c.band << " " << c.level;
        // Only a trustworthy report calls its inputs the robust core.
        const bool trusted = std::string(c.level) != "unfit" &&
                             (std::string(c.band) == "Good" || std::string(c.band) == "Very Good");
        EXPECT_EQ(cta.body.find("are the robust core") != std::string::npos, trusted) << c.band;
    }
}

// Pins the whole paragraph, so a change to the joining of its sentences shows up as well as a
// change to a number. The last sentence appears because the sample carries an alternative profile.
TEST(Verdict, FullSentence) {
    const core::EvalResult r = sample_result();
    EXPECT_EQ(_verdict_text(r),
              "This backtest is trustworthy enough to proceed to out-of-sample testing. "
              "Reliability 68/100 (Good), medium overfitting risk (main risk: few trades per "
              "optimized input). Recommended: tested pass #4187 (PF 1.71, DD 6.8%, 431 trades), "
              "from a profile of 540 distinct results. The top-scoring profile breached FTMO "
              "(2-Step)'s 10% max loss, so the recommendation comes from the best profile that "
              "fits.");
}

// The same result is altered step by step, and each block relies on what the earlier ones left:
// the final one still has the "Fair" band and the The5ers limit.
TEST(Verdict, Variants) {
    core::EvalResult r = sample_result(6, false);
    r.quality_band = "";
    // Rounding half up would print 63.
    r.quality_score = 62.5;  // ties to even: 62
    r.overfit_band = "High";
    r.overfit_driver = "";
    // Drawdown without a profit factor prints no metrics bracket at all, so the 5.0 stays out of
    // the sentence. The empty driver likewise drops its "main risk" bracket.
    r.rec_pass = Json{{"pass_id", 12}, {"dd", 5.0}};
    EXPECT_EQ(_verdict_text(r),
              "Not yet reliable: strengthen the data before trusting any inputs. Reliability "
              "62/100 (), high overfitting risk. Recommended: tested pass #12, from a profile "
              "of 540 distinct results.");

    r.quality_band = "Fair";
    // Here the drawdown is absent and is skipped inside the bracket, while the missing `pass_id`
    // turns into "#?" so that the sentence still reads.
    r.rec_pass = Json{{"pf", 1.234}, {"trades", 88}};
    const std::string t = _verdict_text(r);
    EXPECT_EQ(t.rfind("Usable, but with real reliability gaps", 0), 0u);
    EXPECT_NE(t.find("tested pass #? (PF 1.23, 88 trades), from"), std::string::npos) << t;

    // Two empty objects are enough to bring the breach sentence: it is the presence of `alt` that
    // counts, and the wording needs only the firm's label and limit.
    r.alt = Json{{"profile", Json::object()}, {"rec_pass", Json::object()}};
    r.firm_label = "The5ers";
    r.firm_max_loss = 7.5;
    EXPECT_NE(_verdict_text(r).find(" The top-scoring profile breached The5ers's 7.5% max loss,"),
              std::string::npos);

    // One trade and one distinct result are singular; a driver with its own bracket does not
    // nest it inside the verdict's.
    r.rec_pass = Json{{"pass_id", 3}, {"pf", 1.5}, {"trades", 1}};
    r.winning_distinct = 1;
    r.overfit_driver = "isolated peak (nearby settings much worse)";
    const std::string one = _verdict_text(r);
    EXPECT_NE(one.find("(main risk: isolated peak, nearby settings much worse)."), std::string::npos) << one;
    EXPECT_NE(one.find("#3 (PF 1.50, 1 trade), from a profile of 1 distinct result."), std::string::npos) << one;
}

// Metadata stated by the export wins over the evaluation's window. A symbol and a timeframe share
// one line, while a timeframe alone gets its own label.
TEST(RunLines, StrategySymbolTimeframeAndWindowWhenNamed) {
    using Lines = std::vector<std::pair<std::string, std::string>>;
    core::ExportMetadata full;
    full.expert = "Simple";
    full.symbol = "HK50";
    full.timeframe = "D1";
    full.period_start = "2014-09-01";
    full.period_end = "2015-08-28";
    // Set on purpose without a matching entry in the expected lines: the deposit is not among the
    // run lines.
    full.initial_deposit = "1000.00";
    core::ExportMetadata tf_only;
    tf_only.timeframe = "Monthly";
    struct Case {
        std::optional<core::ExportMetadata> meta;
        std::string window_start, window_end;
        Lines lines;
    };
    const Case cases[] = {
        {full, "2021-01-04", "2024-12-31",
         {{"Strategy", "Simple"}, {"Symbol", "HK50 · D1"}, {"Test window", "2014-09-01 to 2015-08-28"}}},
        // Without a stated period, the window the evaluation used.
        {tf_only, "2021-01-04", "2024-12-31",
         {{"Timeframe", "Monthly"}, {"Test window", "2021-01-04 to 2024-12-31"}}},
        {std::nullopt, "", "", {}},
        {std::nullopt, "2021-01-04", "", {{"Test window", "2021-01-04 to ?"}}},
    };
    // With neither metadata nor window dates the list is empty; a start without an end still gives
    // a line, with "?" for the open side.
    for (const Case& c : cases) {
        core::EvalResult r = sample_result();
        r.export_metadata = c.meta;
        r.window_start = c.window_start;
        r.window_end = c.window_end;
        EXPECT_EQ(run_lines(r), c.lines);
    }
}

// Both limits belong to the better colour: 50 is already in the top one and 25 in the middle one.
// Comparing red alone is enough, as the three colours have different red parts: 4E, A8 and C0.
TEST(ChallengeColour, Thresholds) {
    EXPECT_EQ(challenge_colour(50).r, rgb("#4E8D6E").r);
    EXPECT_EQ(challenge_colour(49.9).r, rgb("#A8863B").r);
    EXPECT_EQ(challenge_colour(25).r, rgb("#A8863B").r);
    EXPECT_EQ(challenge_colour(24.9).r, rgb("#C06B43").r);
}

}  // namespace
}  // namespace hv::report
