// The report's computed texts and records: the verdict paragraph and the acceptance envelope.
#include <gtest/gtest.h>

#include "report/fixture.hpp"
#include "report/pages.hpp"

namespace hv::report {
namespace {

using core::Json;
using testing::sample_result;

TEST(Envelope, WorkedExample) {
    core::EvalResult r = sample_result();
    r.rec_pass = Json{{"pass_id", 1}, {"pf", 1.80}, {"dd", 8.0}, {"trades", 200}, {"profit", 5000}};
    r.firm_max_loss = 10.0;
    const Envelope e = _envelope(r);
    EXPECT_NEAR(e.pf_min, 1.32, 1e-12);
    EXPECT_NEAR(e.pf_tgt, 1.56, 1e-12);
    EXPECT_DOUBLE_EQ(e.dd_is, 8.0);
    EXPECT_NEAR(e.dd_max, 9.0, 1e-12);
    ASSERT_TRUE(e.exp_is && e.exp_min);
    EXPECT_DOUBLE_EQ(*e.exp_is, 25.0);
    EXPECT_DOUBLE_EQ(*e.exp_min, 10.0);
}

TEST(Envelope, EdgeCases) {
    core::EvalResult r = sample_result();
    // No edge: both profit-factor bounds sit at 1.
    r.rec_pass = Json{{"pf", 0.9}, {"dd", 4.0}, {"trades", 0}};
    r.firm_max_loss = 10.0;
    Envelope e = _envelope(r);
    EXPECT_DOUBLE_EQ(e.pf_min, 1.0);
    EXPECT_DOUBLE_EQ(e.pf_tgt, 1.0);
    EXPECT_DOUBLE_EQ(e.dd_max, 6.0);  // 1.5 x 4 stays below 0.9 x 10
    EXPECT_FALSE(e.exp_is);           // no trades, no expectancy

    // Without a firm limit (absent or zero) the drawdown cap is 1.5 x in-sample.
    r.rec_pass = Json{{"pf", 2.0}, {"dd", 8.0}};
    r.firm_max_loss = std::nullopt;
    EXPECT_DOUBLE_EQ(_envelope(r).dd_max, 12.0);
    r.firm_max_loss = 0.0;
    EXPECT_DOUBLE_EQ(_envelope(r).dd_max, 12.0);

    // Missing pass keys fall back to the profile medians; no net-profit column gives 0.
    r.rec_pass = Json::object();
    r.med_pf = 1.5;
    r.med_dd = 6.0;
    r.med_trades = 300;
    r.med_profit = 0.0;
    e = _envelope(r);
    EXPECT_NEAR(e.pf_min, 1.2, 1e-12);
    EXPECT_DOUBLE_EQ(e.dd_is, 6.0);
    ASSERT_TRUE(e.exp_is);
    EXPECT_DOUBLE_EQ(*e.exp_is, 0.0);
    EXPECT_DOUBLE_EQ(*e.exp_min, 0.0);

    // A pass with null values counts them as missing.
    r.rec_pass = Json{{"pf", nullptr}, {"dd", nullptr}, {"trades", 100}, {"profit", 250.0}};
    e = _envelope(r);
    EXPECT_NEAR(e.pf_tgt, 1.35, 1e-12);
    EXPECT_DOUBLE_EQ(*e.exp_is, 2.5);
}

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

TEST(Verdict, Variants) {
    core::EvalResult r = sample_result(6, false);
    r.quality_band = "";
    r.quality_score = 62.5;  // ties to even: 62
    r.overfit_band = "High";
    r.overfit_driver = "";
    r.rec_pass = Json{{"pass_id", 12}, {"dd", 5.0}};
    EXPECT_EQ(_verdict_text(r),
              "Not yet reliable: strengthen the data before trusting any inputs. Reliability "
              "62/100 (), high overfitting risk. Recommended: tested pass #12, from a profile "
              "of 540 distinct results.");

    r.quality_band = "Fair";
    r.rec_pass = Json{{"pf", 1.234}, {"trades", 88}};
    const std::string t = _verdict_text(r);
    EXPECT_EQ(t.rfind("Usable, but with real reliability gaps", 0), 0u);
    EXPECT_NE(t.find("tested pass #? (PF 1.23, 88 trades), from"), std::string::npos) << t;

    r.alt = Json{{"profile", Json::object()}, {"rec_pass", Json::object()}};
    r.firm_label = "The5ers";
    r.firm_max_loss = 7.5;
    EXPECT_NE(_verdict_text(r).find(" The top-scoring profile breached The5ers's 7.5% max loss,"),
              std::string::npos);
}

TEST(ChallengeColour, Thresholds) {
    EXPECT_EQ(challenge_colour(50).r, rgb("#4E8D6E").r);
    EXPECT_EQ(challenge_colour(49.9).r, rgb("#A8863B").r);
    EXPECT_EQ(challenge_colour(25).r, rgb("#A8863B").r);
    EXPECT_EQ(challenge_colour(24.9).r, rgb("#C06B43").r);
}

}  // namespace
}  // namespace hv::report
