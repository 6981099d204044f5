#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulator/challenge.hpp"
#include "simulator/firms.hpp"

namespace hv::simulator {
namespace {

// A trader who wins every trade, 50 trades a day: the only randomness left is the day's count.
TradeModel always_win(double win) {
    return {.p = 1.0, .win = win, .loss = win, .trades_per_day = 50.0};
}

TEST(Phase, FtmoCannotPassBeforeTheFourthDay) {
    PhaseRules rules = phase_rules(*find_firm("ftmo"), 0);
    ASSERT_EQ(rules.min_days, 4);
    ml::Rng rng(42);
    const PhaseResult r = _simulate_phase(rng, 300, rules, always_win(0.2));  // target on day 1
    EXPECT_EQ(r.pass_pct, 100.0);
    EXPECT_EQ(r.median_days_to_pass, 4.0);

    rules.min_days = 0;
    ml::Rng rng2(42);
    EXPECT_EQ(_simulate_phase(rng2, 300, rules, always_win(0.2)).median_days_to_pass, 1.0);
}

TEST(Phase, The5ersNeedsThreeProfitableDays) {
    const PhaseRules rules = phase_rules(*find_firm("the5ers_new"), 0);
    ASSERT_EQ(rules.min_profit_days, 3);
    ml::Rng rng(42);
    const PhaseResult r = _simulate_phase(rng, 300, rules, always_win(0.2));
    EXPECT_EQ(r.pass_pct, 100.0);
    EXPECT_EQ(r.median_days_to_pass, 3.0);
}

TEST(Phase, DaysBelowTheProfitThresholdDoNotCount) {
    // Target reached on the first day, but about 50 x 0.00006 = 0.003 a day stays below the
    // 0.005 threshold: nobody passes, nobody breaches, all are still trading after 400 days.
    PhaseRules rules = phase_rules(*find_firm("the5ers_new"), 0);
    rules.target = 0.001;
    ml::Rng rng(42);
    const PhaseResult low = _simulate_phase(rng, 100, rules, always_win(0.00006));
    EXPECT_EQ(low.pass_pct, 0.0);
    EXPECT_EQ(low.breach_pct, 0.0);
    EXPECT_TRUE(std::isnan(low.median_days_to_pass));

    // About 50 x 0.0003 = 0.015 a day clears it: the third day passes.
    ml::Rng rng2(42);
    const PhaseResult high = _simulate_phase(rng2, 100, rules, always_win(0.0003));
    EXPECT_EQ(high.pass_pct, 100.0);
    EXPECT_EQ(high.median_days_to_pass, 3.0);
}

TEST(Phase, DailyFloorOnBothBases) {
    struct Case {
        double start;
        DailyBasis basis;
        double floor;
    };
    const std::vector<Case> cases = {
        {1.06, DailyBasis::initial, 1.01},
        {1.06, DailyBasis::day_start, 1.007},
        {1.00, DailyBasis::initial, 0.95},
        {1.00, DailyBasis::day_start, 0.95},
        {0.92, DailyBasis::initial, 0.87},
        {0.92, DailyBasis::day_start, 0.874},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(_daily_floor(c.start, 0.05, c.basis), c.floor, 1e-12) << c.start;
}

TEST(Phase, EndOfDayJudgement) {
    const PhaseRules rules{.target = 0.10, .max_loss = 0.10, .min_days = 4, .min_profit_days = 0};
    struct Case {
        const char* what;
        DayState day;
        DayOutcome expected;
    };
    const std::vector<Case> cases = {
        {"dip below the daily floor, close above target: breach wins",
         {.lowest = 1.009, .close = 1.12, .daily_floor = 1.01, .days = 5}, DayOutcome::daily_breach},
        {"below both floors counts as maximum loss only",
         {.lowest = 0.89, .close = 0.89, .daily_floor = 0.95, .days = 5},
         DayOutcome::maxloss_breach},
        {"exactly on the floors is no breach",
         {.lowest = 0.90, .close = 0.95, .daily_floor = 0.90, .days = 5}, DayOutcome::none},
        {"exactly on the target passes",
         {.lowest = 1.05, .close = 1.10, .daily_floor = 1.0, .days = 4}, DayOutcome::pass},
        {"target before the minimum days",
         {.lowest = 1.05, .close = 1.15, .daily_floor = 1.0, .days = 3}, DayOutcome::none},
        {"below target", {.lowest = 1.0, .close = 1.09, .daily_floor = 0.95, .days = 9},
         DayOutcome::none},
    };
    for (const auto& c : cases) EXPECT_EQ(_judge_day(c.day, rules), c.expected) << c.what;

    PhaseRules profit_rules = rules;
    profit_rules.min_days = 0;
    profit_rules.min_profit_days = 3;
    const DayState two{.lowest = 1.0, .close = 1.2, .daily_floor = 0.95, .days = 9, .profit_days = 2};
    EXPECT_EQ(_judge_day(two, profit_rules), DayOutcome::none);
    DayState three = two;
    three.profit_days = 3;
    EXPECT_EQ(_judge_day(three, profit_rules), DayOutcome::pass);
}

// ---- An exact oracle for the phase engine ----
//
// With a win and a loss of the same size R, equity moves on whole levels k (equity 1 + kR). The
// exact chain below follows the probability of every level from day to day: a Poisson(m)
// number of trades a day, each a win with probability p; during a day, reaching level
// start - daily breaks the daily limit and reaching -down the maximum-loss limit (which wins
// when both happen on one day); a day that closes at or above +up without a breach passes.
// Limits are placed half a step away from the levels, so floating-point sums cannot land on
// them.
struct Walk {
    double p = 0.5;
    double m = 1.0;
    int up = 5;
    int down = 6;
    int daily = 1000;  // out of reach unless set
    bool one_trade_a_day = false;
    bool pass_before_breach = false;  // the wrong order, to show the test can tell
};

struct Exact {
    double pass = 0.0, daily = 0.0, maxloss = 0.0;
};

Exact exact_phase(const Walk& w, int days) {
    const int max_count = w.one_trade_a_day ? 1 : 40;
    std::vector<double> pmf(max_count + 1);
    if (w.one_trade_a_day) {
        pmf = {0.0, 1.0};
    } else {
        pmf[0] = std::exp(-w.m);
        for (int k = 1; k <= max_count; ++k) pmf[k] = pmf[k - 1] * w.m / k;
    }
    // levels -down .. up + max_count, index = level + down
    const int width = w.down + w.up + max_count + 1;
    auto level = [&](int i) { return i - w.down; };
    std::vector<double> start(width, 0.0);
    start[w.down] = 1.0;
    Exact out;
    for (int day = 0; day < days; ++day) {
        std::vector<double> next(width, 0.0);
        for (int s = 0; s < width; ++s) {
            if (start[s] == 0.0) continue;
            // intraday mass by level, without and with a daily breach so far
            std::vector<double> clean(width, 0.0), hit(width, 0.0);
            clean[s] = start[s];
            double maxloss = 0.0;
            for (int c = 0; c <= max_count; ++c) {
                if (c > 0) {
                    std::vector<double> clean2(width, 0.0), hit2(width, 0.0);
                    for (int i = 0; i < width; ++i) {
                        for (int flag = 0; flag < 2; ++flag) {
                            const double mass = flag ? hit[i] : clean[i];
                            if (mass == 0.0) continue;
                            for (int dir : {+1, -1}) {
                                const double q = mass * (dir > 0 ? w.p : 1.0 - w.p);
                                const int j = i + dir;
                                if (level(j) <= -w.down) {
                                    maxloss += q;
                                } else if (flag || level(j) <= level(s) - w.daily) {
                                    hit2[j] += q;
                                } else {
                                    clean2[j] += q;
                                }
                            }
                        }
                    }
                    clean.swap(clean2);
                    hit.swap(hit2);
                }
                out.maxloss += pmf[c] * maxloss;
                for (int i = 0; i < width; ++i) {
                    const bool at_target = level(i) >= w.up;
                    if (w.pass_before_breach && at_target) {
                        out.pass += pmf[c] * (clean[i] + hit[i]);
                        continue;
                    }
                    out.daily += pmf[c] * hit[i];
                    if (at_target) out.pass += pmf[c] * clean[i];
                    else next[i] += pmf[c] * clean[i];
                }
            }
        }
        start.swap(next);
    }
    return out;
}

PhaseResult simulate_walk(const Walk& w, int n = 8000) {
    const double R = 0.01;
    const PhaseRules rules{.target = (w.up - 0.5) * R,
                           .daily_loss = (w.daily - 0.5) * R,
                           .max_loss = (w.down - 0.5) * R};
    const TradeModel model{.p = w.p, .win = R, .loss = R, .trades_per_day = w.m};
    ml::Rng rng(42);
    return _simulate_phase(rng, n, rules, model);
}

// Within four standard errors of 8000 runs (plus the 1-decimal rounding).
double tolerance(double share) { return 4.0 * std::sqrt(share * (1.0 - share) / 8000.0) + 0.0005; }

TEST(PhaseOracle, ReducesToGamblersRuin) {
    const Exact e = exact_phase({.p = 0.5, .up = 5, .down = 6, .one_trade_a_day = true}, 5000);
    EXPECT_NEAR(e.pass, 6.0 / 11.0, 1e-9);
    EXPECT_NEAR(e.maxloss, 5.0 / 11.0, 1e-9);
    const double r = 0.4 / 0.6;  // p = 0.6: (1 - r^down) / (1 - r^(up + down))
    const Exact b = exact_phase({.p = 0.6, .up = 5, .down = 6, .one_trade_a_day = true}, 5000);
    EXPECT_NEAR(b.pass, (1.0 - std::pow(r, 6)) / (1.0 - std::pow(r, 11)), 1e-9);
}

// Daily limits out of reach: the pass rate of a fair coin with payoff 1 is the probability of
// reaching +target before -max loss, and at one trade a day or fewer it is close to the plain
// gambler's ruin 6/11.
TEST(Phase, PassRateMatchesTheExactWalk) {
    for (const Walk w : {Walk{.p = 0.5, .m = 1.0}, Walk{.p = 0.5, .m = 0.3},
                         Walk{.p = 0.6, .m = 2.0}}) {
        SCOPED_TRACE("p " + std::to_string(w.p) + " m " + std::to_string(w.m));
        const Exact e = exact_phase(w, MAX_DAYS);
        const PhaseResult r = simulate_walk(w);
        EXPECT_NEAR(r.pass_pct / 100.0, e.pass, tolerance(e.pass));
        EXPECT_NEAR(r.maxloss_breach_pct / 100.0, e.maxloss, tolerance(e.maxloss));
        EXPECT_EQ(r.daily_breach_pct, 0.0);
    }
    EXPECT_NEAR(exact_phase({.p = 0.5, .m = 0.3}, MAX_DAYS).pass, 6.0 / 11.0, 0.03);
}

// A day that dips below the daily floor and closes above the target is a breach. Here one net
// loss from a day's start breaks the day, one net win passes, and many days have both.
TEST(Phase, BreachWinsOverPassOnTheSameDay) {
    const Walk w{.p = 0.5, .m = 3.0, .up = 1, .down = 50, .daily = 1};
    const Exact e = exact_phase(w, MAX_DAYS);
    Walk wrong = w;
    wrong.pass_before_breach = true;
    ASSERT_GT(exact_phase(wrong, MAX_DAYS).pass - e.pass, 3.0 * tolerance(e.pass));

    const PhaseResult r = simulate_walk(w);
    EXPECT_NEAR(r.pass_pct / 100.0, e.pass, tolerance(e.pass));
    EXPECT_NEAR(r.daily_breach_pct / 100.0, e.daily, tolerance(e.daily));
    EXPECT_EQ(r.maxloss_breach_pct, 0.0);
}

// With both limits close, the maximum-loss breaches include the days that also broke the
// daily limit, and the simulation keeps trading for the rest of a breached day.
TEST(Phase, MaximumLossWinsOverDailyLossOnTheSameDay) {
    const Walk w{.p = 0.5, .m = 3.0, .up = 4, .down = 3, .daily = 2};
    const Exact e = exact_phase(w, MAX_DAYS);
    const PhaseResult r = simulate_walk(w);
    EXPECT_NEAR(r.pass_pct / 100.0, e.pass, tolerance(e.pass));
    EXPECT_NEAR(r.daily_breach_pct / 100.0, e.daily, tolerance(e.daily));
    EXPECT_NEAR(r.maxloss_breach_pct / 100.0, e.maxloss, tolerance(e.maxloss));
    EXPECT_NEAR(r.breach_pct, r.daily_breach_pct + r.maxloss_breach_pct, 0.11);
}

// Limits that are whole multiples of R, as a 1 % risk gives against the firms' 5 % and 10 %:
// equity that lands exactly on a floor is not below it, and exactly on the target passes,
// however the sums of R round. On the exact walk a floor at d steps is first broken at d + 1.
PhaseResult simulate_on_levels(const Walk& w, int n = 8000) {
    const double R = 0.01;
    const PhaseRules rules{.target = w.up * R, .daily_loss = w.daily * R, .max_loss = w.down * R};
    const TradeModel model{.p = w.p, .win = R, .loss = R, .trades_per_day = w.m};
    ml::Rng rng(42);
    return _simulate_phase(rng, n, rules, model);
}

TEST(Phase, EquityExactlyOnALimitIsNotABreach) {
    struct Case {
        const char* what;
        Walk w;
    };
    const std::vector<Case> cases = {
        // every trade a loss, about ten trades over the 400 days: only an eleventh loss breaks
        // a 10 % limit at 1 % risk
        {"ten losses", {.p = 0.0, .m = 0.025, .up = 1, .down = 10}},
        {"a fair coin between +10 % and -10 %, 5 % a day", {.p = 0.5, .m = 3.0, .up = 10,
                                                            .down = 10, .daily = 5}},
        {"a fair coin between +3 % and -4 %, 2 % a day", {.p = 0.5, .m = 2.0, .up = 3,
                                                          .down = 4, .daily = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Walk strict = c.w;
        strict.down += 1;
        strict.daily += 1;
        const Exact e = exact_phase(strict, MAX_DAYS);
        const PhaseResult r = simulate_on_levels(c.w);
        EXPECT_NEAR(r.pass_pct / 100.0, e.pass, tolerance(e.pass));
        EXPECT_NEAR(r.daily_breach_pct / 100.0, e.daily, tolerance(e.daily));
        EXPECT_NEAR(r.maxloss_breach_pct / 100.0, e.maxloss, tolerance(e.maxloss));
    }
}

TEST(Phase, NeedsAtLeastOneSimulation) {
    ml::Rng rng(42);
    EXPECT_THROW(_simulate_phase(rng, 0, PhaseRules{}, TradeModel{}), std::invalid_argument);
}

}  // namespace
}  // namespace hv::simulator
