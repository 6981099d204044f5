/*
 * Checks the two-phase challenge simulation from its inputs to its public JSON form. Inputs are
 * limited and the payoff derived from profit factor and win rate, then phase 1 and phase 2 draw
 * from one generator in turn, and their results are combined into an overall pass rate, a median
 * duration and a dominant breach. Many tests compare two runs for exact equality, which works
 * because runs with equal options repeat the same draws. The last tests hold the run over several
 * firms against single runs.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/format.hpp"
#include "simulator/challenge.hpp"
#include "simulator/firms.hpp"

namespace hv::simulator {
namespace {

// The first three fields are the inputs, the next three the values the result must report, and
// note tells whether the low-payoff note is expected.
struct InputCase {
    double pf, win_rate, tpd;
    double win_rate_pct, payoff, trades_per_day;
    bool note;
};

TEST(SimulateChallenge, InputsAreHeldAndPayoffDerived) {
    // Payoff is pf x (1 - p) / p with the limited win rate, reported to 2 decimals: 1.5 x 0.05 /
    // 0.95 = 0.0789 gives 0.08, and 1.5 x 0.95 / 0.05 gives 28.5.
    const std::vector<InputCase> cases = {
        // win rate held within 5..95 %
        {1.5, 100.0, 1.0, 95.0, 0.08, 1.0, true},
        {1.5, 2.0, 1.0, 5.0, 28.5, 1.0, false},
        // a losing profit factor is used as the break-even 1.0001: payoff (1-p)/p
        {0.8, 40.0, 1.0, 40.0, 1.5, 1.0, false},
        {0.8, 20.0, 1.0, 20.0, 4.0, 1.0, false},
        {1.5, 50.0, 1.0, 50.0, 1.5, 1.0, false},
        {1.2, 85.0, 1.0, 85.0, 0.21, 1.0, true},
        // trade rate held within 0.05..50
        {1.5, 50.0, 0.01, 50.0, 1.5, 0.05, false},
        {1.5, 50.0, 80.0, 50.0, 1.5, 50.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pf " + std::to_string(c.pf) + " wr " + std::to_string(c.win_rate) +
                     " tpd " + std::to_string(c.tpd));
        // Twenty simulations are enough, since the fields checked here come from the inputs and
        // not from the draws.
        const ChallengeResult r = simulate_challenge(
            c.pf, c.win_rate, {.trades_per_day = c.tpd, .n_sims = 20});
        EXPECT_DOUBLE_EQ(r.win_rate_pct, c.win_rate_pct);
        EXPECT_DOUBLE_EQ(r.payoff, c.payoff);
        EXPECT_DOUBLE_EQ(r.trades_per_day, c.trades_per_day);
        EXPECT_EQ(r.note, c.note ? LOW_PAYOFF_NOTE : "");
    }
}

TEST(SimulateChallenge, LosingProfitFactorSimulatesAsBreakEven) {
    const ChallengeOptions o{.n_sims = 300};
    EXPECT_EQ(public_dict(simulate_challenge(0.8, 45.0, o)),
              public_dict(simulate_challenge(1.0001, 45.0, o)));
}

TEST(SimulateChallenge, UnknownFirmUsesFtmoRulesUnderItsOwnKey) {
    const ChallengeOptions unknown{.firm = "xyz", .risk_pct = 1.5, .n_sims = 400};
    ChallengeOptions ftmo = unknown;
    ftmo.firm = "ftmo";
    const ChallengeResult a = simulate_challenge(1.6, 55.0, unknown);
    const ChallengeResult b = simulate_challenge(1.6, 55.0, ftmo);
    EXPECT_EQ(a.firm, "xyz");
    EXPECT_EQ(a.label, "FTMO 2-Step");
    Json ja = public_dict(a), jb = public_dict(b);
    // The key is the one field allowed to differ, so it is removed before the whole results are
    // compared.
    ja.erase("firm");
    jb.erase("firm");
    EXPECT_EQ(ja, jb);
}

TEST(SimulateChallenge, KeepsRequestedRiskUnrounded) {
    const ChallengeResult r = simulate_challenge(1.5, 50.0, {.risk_pct = 1.0 / 3.0, .n_sims = 10});
    // Compared exactly, because a risk rounded to 0.33 must fail.
    EXPECT_EQ(r.risk_pct, 1.0 / 3.0);
    EXPECT_EQ(r.n_sims, 10);
}

TEST(SimulateChallenge, PhaseTwoContinuesTheStreamOfPhaseOne) {
    // Risk is a fraction here and a percentage in the options, so 0.012 matches risk_pct 1.2. The
    // payoff stays unrounded at about 1.1455, not the 2-decimal figure the result reports.
    const double p = 0.55, payoff = 1.4 * 0.45 / 0.55, risk = 0.012;
    const TradeModel model{.p = p, .win = payoff * risk, .loss = risk, .trades_per_day = 2.0};
    const FirmRules& firm = *find_firm("the5ers_classic");
    // The seed has to equal the default of ChallengeOptions. The same generator serves both calls,
    // so phase 2 starts where phase 1 stopped drawing; swapping the calls would change both
    // results.
    ml::Rng rng(42);
    const PhaseResult p1 = _simulate_phase(rng, 600, phase_rules(firm, 0), model);
    const PhaseResult p2 = _simulate_phase(rng, 600, phase_rules(firm, 1), model);

    const ChallengeResult r = simulate_challenge(
        1.4, 55.0,
        {.firm = "the5ers_classic", .risk_pct = 1.2, .trades_per_day = 2.0, .n_sims = 600});
    EXPECT_EQ(public_dict(r.p1), public_dict(p1));
    EXPECT_EQ(public_dict(r.p2), public_dict(p2));
    // Phase 2 starts again from equity 1.0 but with fresh draws, so it differs from a
    // phase 2 simulated from the seed.
    ml::Rng fresh(42);
    EXPECT_NE(public_dict(_simulate_phase(fresh, 600, phase_rules(firm, 1), model)),
              public_dict(r.p2));
    // The overall rate multiplies the two phase percentages: 60 % and 80 % would give 48.0 %.
    EXPECT_DOUBLE_EQ(r.overall_pass_pct, core::round_to(p1.pass_pct * p2.pass_pct / 100.0, 1));
}

TEST(SimulateChallenge, NobodyPassingGivesNaNDaysAndNoBreachGivesDash) {
    // 0.05 % risk at 0.05 trades a day cannot reach a 10 % target within the day limit,
    // nor lose 5 % in a day.
    const ChallengeResult r =
        simulate_challenge(1.5, 50.0, {.risk_pct = 0.05, .trades_per_day = 0.05, .n_sims = 200});
    // At 0.05 trades a day, 400 days bring about 20 trades. A win adds 1.5 x 0.0005 = 0.00075, so
    // the 10 % target needs 134 net wins, and losing more than 5 % in a day takes over 100 losses.
    EXPECT_EQ(r.p1.pass_pct, 0.0);
    EXPECT_EQ(r.p1.breach_pct, 0.0);
    EXPECT_TRUE(std::isnan(r.p1.median_days_to_pass));
    EXPECT_TRUE(std::isnan(r.median_days_overall));
    EXPECT_EQ(r.overall_pass_pct, 0.0);
    EXPECT_EQ(r.dominant_breach, "—");
    const Json j = public_dict(r);
    // public_dict writes an undefined duration as null, not as a NaN number.
    EXPECT_TRUE(j["median_days_overall"].is_null());
    EXPECT_TRUE(j["p1"]["median_days_to_pass"].is_null());
}

TEST(SimulateChallenge, MedianDaysOverallIsTheRoundedSum) {
    const ChallengeResult r = simulate_challenge(1.8, 55.0, {.risk_pct = 2.0, .n_sims = 999});
    // Both phases need a passing simulation, since a NaN median would make the equality below fail
    // whatever the rounding did.
    ASSERT_FALSE(std::isnan(r.p1.median_days_to_pass));
    ASSERT_FALSE(std::isnan(r.p2.median_days_to_pass));
    // A phase median can end in .5 when an even number of simulations pass. std::nearbyint then
    // rounds halves to even by default, so 10.5 + 12 = 22.5 gives 22.
    EXPECT_EQ(r.median_days_overall,
              std::nearbyint(r.p1.median_days_to_pass + r.p2.median_days_to_pass));
    // FTMO cannot pass a phase before the fourth day.
    EXPECT_GE(r.p1.median_days_to_pass, 4.0);
    EXPECT_GE(r.p2.median_days_to_pass, 4.0);
}

TEST(PublicDict, ChallengeFieldsInOrder) {
    const Json j = public_dict(simulate_challenge(1.5, 50.0, {.n_sims = 50}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // The keys are compared as a list, so moving a field in the output fails as surely as dropping
    // one.
    EXPECT_EQ(keys, (std::vector<std::string>{"firm", "label", "risk_pct", "win_rate_pct",
                                              "payoff", "trades_per_day", "n_sims", "p1", "p2",
                                              "overall_pass_pct", "median_days_overall",
                                              "dominant_breach", "note"}));
    std::vector<std::string> phase_keys;
    for (const auto& [k, v] : j["p1"].items()) phase_keys.push_back(k);
    EXPECT_EQ(phase_keys, (std::vector<std::string>{"pass_pct", "breach_pct", "daily_breach_pct",
                                                    "maxloss_breach_pct", "median_days_to_pass"}));
}

TEST(DominantBreach, FromPhaseOneOnly) {
    struct Case {
        double breach, daily, maxloss;
        const char* expected;
    };
    // Without a breach the answer is a dash. Otherwise the larger share names the limit.
    const std::vector<Case> cases = {
        {0.0, 0.0, 0.0, "—"},
        {6.0, 3.0, 3.0, "daily loss"},  // a tie goes to the daily limit
        {6.0, 4.0, 2.0, "daily loss"},
        {6.0, 2.0, 4.0, "max drawdown"},
        {0.1, 0.0, 0.1, "max drawdown"},
    };
    for (const auto& c : cases) {
        PhaseResult p1;
        p1.breach_pct = c.breach;
        p1.daily_breach_pct = c.daily;
        p1.maxloss_breach_pct = c.maxloss;
        EXPECT_EQ(_dominant_breach(p1), c.expected) << c.daily << " / " << c.maxloss;
    }
}

TEST(SimulateAll, EachFirmEqualsItsOwnSingleRun) {
    const SimulateAllOptions o{.risk_pct = 0.8, .trades_per_day = 3.0, .n_sims = 1500,
                               .firms = {"the5ers_classic", "ftmo"}};
    // Every firm must start from the seed afresh. If the firms shared one running generator, the
    // second would no longer match its single run. The list is given in the reverse of the default
    // order to show that results follow the request.
    const std::vector<ChallengeResult> all = simulate_all(1.45, 48.0, o);
    ASSERT_EQ(all.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const ChallengeResult single = simulate_challenge(
            1.45, 48.0,
            {.firm = o.firms[i], .risk_pct = 0.8, .trades_per_day = 3.0, .n_sims = 1500});
        EXPECT_EQ(public_dict(all[i]), public_dict(single)) << o.firms[i];
    }
    EXPECT_EQ(all[0].firm, "the5ers_classic");
    EXPECT_EQ(all[1].firm, "ftmo");
    // Shows that the two firms' rules do lead to different results, so the equalities above cannot
    // hold merely because one rule set was used twice.
    EXPECT_NE(public_dict(all[0].p1), public_dict(all[1].p1));
}

TEST(SimulateAll, DefaultFirmsAreFtmoThenThe5ersNew) {
    // No firms are named, so the default list applies.
    const auto all = simulate_all(1.5, 50.0, {.n_sims = 30});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].label, "FTMO 2-Step");
    EXPECT_EQ(all[1].label, "The5ers High Stakes (New)");
}

}  // namespace
}  // namespace hv::simulator
