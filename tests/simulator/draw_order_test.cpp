// The simulator's stream of draws is part of its contract: one generator, per day first a
// Poisson count for every simulation (active or not), then per trade slot up to the day's
// largest count one uniform for every simulation. This literal one-simulation-at-a-time
// replay of that order must give the same results as the engine.
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/format.hpp"
#include "simulator/challenge.hpp"

namespace hv::simulator {
namespace {

PhaseResult replay(ml::Rng& rng, int n, const PhaseRules& rules, const TradeModel& model) {
    struct Sim {
        double equity = 1.0;
        bool active = true;
        int profit_days = 0;
    };
    std::vector<Sim> sims(n);
    std::vector<int> passed;
    int daily = 0, maxloss = 0;
    const ml::Poisson poisson(model.trades_per_day);
    for (int day = 1; day <= MAX_DAYS; ++day) {
        if (std::none_of(sims.begin(), sims.end(), [](const Sim& s) { return s.active; })) break;
        std::vector<std::uint64_t> count(n);
        for (auto& c : count) c = poisson(rng);
        const std::uint64_t most = *std::max_element(count.begin(), count.end());
        std::vector<std::vector<double>> u(most, std::vector<double>(n));
        for (auto& slot : u)
            for (auto& x : slot) x = rng.uniform();
        for (int i = 0; i < n; ++i) {
            Sim& s = sims[i];
            if (!s.active) continue;
            const double start = s.equity;
            double low = start;
            for (std::uint64_t t = 0; t < count[i]; ++t) {
                s.equity += u[t][i] < model.p ? model.win : -model.loss;
                low = std::min(low, s.equity);
            }
            const double tol = EQUITY_TOLERANCE;
            if (rules.min_profit_days > 0 && s.equity - start >= rules.profit_day_threshold - tol)
                ++s.profit_days;
            const double floor = rules.daily_basis == DailyBasis::initial
                                     ? start - rules.daily_loss
                                     : start * (1.0 - rules.daily_loss);
            if (low < 1.0 - rules.max_loss - tol) {
                ++maxloss, s.active = false;
            } else if (low < floor - tol) {
                ++daily, s.active = false;
            } else if (s.equity >= 1.0 + rules.target - tol && day >= rules.min_days &&
                       s.profit_days >= rules.min_profit_days) {
                passed.push_back(day), s.active = false;
            }
        }
    }
    PhaseResult r;
    r.pass_pct = core::round_to(passed.size() * 100.0 / n, 1);
    r.breach_pct = core::round_to((daily + maxloss) * 100.0 / n, 1);
    r.daily_breach_pct = core::round_to(daily * 100.0 / n, 1);
    r.maxloss_breach_pct = core::round_to(maxloss * 100.0 / n, 1);
    std::sort(passed.begin(), passed.end());
    const std::size_t m = passed.size() / 2;
    if (!passed.empty())
        r.median_days_to_pass = passed.size() % 2 ? passed[m] : (passed[m - 1] + passed[m]) / 2.0;
    return r;
}

// Both engines (the wide one where the processor has it), on sizes with every remainder of
// simulations past the groups of eight, some with groups long enough to be jumped to.
TEST(DrawOrder, EngineEqualsALiteralReplay) {
    const bool wide = simulator_uses_wide_vectors();
    for (bool portable : {false, true}) {
        if (!portable && !wide) continue;
        simulator_force_portable(portable);
        for (const char* firm : {"ftmo", "the5ers_new"}) {
            for (std::uint64_t seed : {1u, 42u, 777u}) {
                for (int n : {5, 37, 1003}) {
                    const PhaseRules rules = phase_rules(*find_firm(firm), 0);
                    const TradeModel model{.p = 0.45, .win = 0.03, .loss = 0.02, .trades_per_day = 1.7};
                    ml::Rng a(seed), b(seed);
                    const PhaseResult engine = _simulate_phase(a, n, rules, model);
                    const PhaseResult literal = replay(b, n, rules, model);
                    EXPECT_EQ(public_dict(engine), public_dict(literal))
                        << firm << " seed " << seed << " n " << n << " portable " << portable;
                    // Both left the generator at the same point.
                    EXPECT_EQ(a.next_u64(), b.next_u64()) << firm << " seed " << seed << " n " << n;
                }
            }
        }
    }
    simulator_force_portable(false);
}

// The wide engine against the portable one on the analysis' size and others, every firm's
// rules of both phases, and trade models with counts by inversion (rates up to 9.99), by
// rejection (10 and more), always winning and rarely trading.
TEST(DrawOrder, WideEngineEqualsThePortableOne) {
    if (!simulator_uses_wide_vectors()) GTEST_SKIP() << "no wide vectors on this processor";
    const std::vector<TradeModel> models = {
        {.p = 0.5, .win = 0.0239 * 0.74, .loss = 0.0074, .trades_per_day = 1.0},
        {.p = 0.35, .win = 0.03 * 1.9, .loss = 0.03, .trades_per_day = 4.5},
        {.p = 0.7, .win = 0.003 * 0.8, .loss = 0.003, .trades_per_day = 12.0},
        {.p = 0.6, .win = 0.1 * 0.9, .loss = 0.1, .trades_per_day = 0.05},
        {.p = 0.45, .win = 0.02 * 2.2, .loss = 0.02, .trades_per_day = 9.99},
        {.p = 1.0, .win = 0.002, .loss = 0.002, .trades_per_day = 50.0},
    };
    for (const auto& firm : FIRMS) {
        for (int phase : {0, 1}) {
            const PhaseRules rules = phase_rules(firm, phase);
            for (std::size_t m = 0; m < models.size(); ++m) {
                for (int n : {1, 8, 8000, 2051}) {
                    ml::Rng a(42, m), b = a;
                    simulator_force_portable(false);
                    const PhaseResult wide = _simulate_phase(a, n, rules, models[m]);
                    simulator_force_portable(true);
                    const PhaseResult portable = _simulate_phase(b, n, rules, models[m]);
                    EXPECT_EQ(public_dict(wide), public_dict(portable))
                        << firm.key << " phase " << phase << " model " << m << " n " << n;
                    EXPECT_EQ(a.next_u64(), b.next_u64())
                        << firm.key << " phase " << phase << " model " << m << " n " << n;
                }
            }
        }
    }
    simulator_force_portable(false);
}

}  // namespace
}  // namespace hv::simulator
