#include "simulator/challenge.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "core/format.hpp"
#include "ml/stats.hpp"
#include "simulator/bounds.hpp"

namespace hv::simulator {

namespace {

Json number_or_null(double v) { return std::isnan(v) ? Json(nullptr) : Json(v); }

double percent(long long count, int n) {
    return core::round_to(static_cast<double>(count) * 100.0 / n, 1);
}

}  // namespace

Json public_dict(const PhaseResult& r) {
    Json j = Json::object();
    j["pass_pct"] = r.pass_pct;
    j["breach_pct"] = r.breach_pct;
    j["daily_breach_pct"] = r.daily_breach_pct;
    j["maxloss_breach_pct"] = r.maxloss_breach_pct;
    j["median_days_to_pass"] = number_or_null(r.median_days_to_pass);
    return j;
}

Json public_dict(const ChallengeResult& r) {
    Json j = Json::object();
    j["firm"] = r.firm;
    j["label"] = r.label;
    j["risk_pct"] = r.risk_pct;
    j["win_rate_pct"] = r.win_rate_pct;
    j["payoff"] = r.payoff;
    j["trades_per_day"] = r.trades_per_day;
    j["n_sims"] = r.n_sims;
    j["p1"] = public_dict(r.p1);
    j["p2"] = public_dict(r.p2);
    j["overall_pass_pct"] = r.overall_pass_pct;
    j["median_days_overall"] = number_or_null(r.median_days_overall);
    j["dominant_breach"] = r.dominant_breach;
    j["note"] = r.note;
    return j;
}

PhaseRules phase_rules(const FirmRules& firm, int phase) {
    return PhaseRules{
        .target = firm.targets.at(static_cast<std::size_t>(phase)),
        .daily_loss = firm.daily_loss,
        .daily_basis = firm.daily_basis,
        .max_loss = firm.max_loss,
        .min_days = firm.min_days,
        .min_profit_days = firm.min_profit_days,
        .profit_day_threshold = firm.profit_day_threshold.value_or(DEFAULT_PROFIT_DAY_THRESHOLD),
    };
}

double _daily_floor(double start_equity, double daily_loss, DailyBasis basis) {
    return basis == DailyBasis::initial ? start_equity - daily_loss
                                        : start_equity * (1.0 - daily_loss);
}

DayOutcome _judge_day(const DayState& day, const PhaseRules& rules) {
    const double maxloss_floor = 1.0 - rules.max_loss;
    if (day.lowest < maxloss_floor - EQUITY_TOLERANCE) return DayOutcome::maxloss_breach;
    if (day.lowest < day.daily_floor - EQUITY_TOLERANCE) return DayOutcome::daily_breach;
    const bool at_target = day.close >= 1.0 + rules.target - EQUITY_TOLERANCE;
    const bool enough_days = day.days >= rules.min_days;
    const bool enough_profit_days = day.profit_days >= rules.min_profit_days;
    if (at_target && enough_days && enough_profit_days) return DayOutcome::pass;
    return DayOutcome::none;
}

std::string _dominant_breach(const PhaseResult& p1) {
    if (p1.breach_pct == 0.0) return "—";
    return p1.daily_breach_pct >= p1.maxloss_breach_pct ? "daily loss" : "max drawdown";
}

PhaseResult _simulate_phase(ml::Rng& rng, int n, const PhaseRules& rules, const TradeModel& model) {
    if (n < 1) throw std::invalid_argument("a phase needs at least one simulation");
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> equity(size, 1.0), start(size), lowest(size), uniforms(size);
    std::vector<std::uint32_t> counts(size), trading(size);
    std::vector<std::uint8_t> active(size, 1);
    std::vector<int> profit_days(size, 0);
    std::vector<double> pass_days;  // the day each passing path passed on
    long long n_active = n, n_daily = 0, n_maxloss = 0;
    const bool counts_profit_days = rules.min_profit_days > 0;
    const ml::Poisson trades(model.trades_per_day);

    // Every simulation still active has traded on every day so far, so one day counter
    // serves them all.
    for (int day = 1; day <= MAX_DAYS && n_active > 0; ++day) {
        std::copy(equity.begin(), equity.end(), start.begin());
        std::copy(equity.begin(), equity.end(), lowest.begin());
        // Slots run up to the largest count drawn; past the largest count of an active
        // simulation they only advance the generator.
        trades.fill(rng, counts);
        std::uint32_t most = 0, most_trading = 0;
        for (std::size_t i = 0; i < size; ++i) {
            trading[i] = active[i] ? counts[i] : 0;  // trades the simulation makes today
            most = std::max(most, counts[i]);
            most_trading = std::max(most_trading, trading[i]);
        }
        for (std::uint32_t slot = 0; slot < most; ++slot) {
            rng.fill_uniform(uniforms);
            if (slot >= most_trading) continue;
            // Selects rather than branches, so the loop vectorises; a simulation that does not
            // trade in this slot adds exactly 0.
            for (std::size_t i = 0; i < size; ++i) {
                const double step = uniforms[i] < model.p ? model.win : -model.loss;
                equity[i] += trading[i] > slot ? step : 0.0;
                lowest[i] = equity[i] < lowest[i] ? equity[i] : lowest[i];
            }
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (!active[i]) continue;
            if (counts_profit_days &&
                equity[i] - start[i] >= rules.profit_day_threshold - EQUITY_TOLERANCE)
                ++profit_days[i];
            const DayState state{
                .lowest = lowest[i],
                .close = equity[i],
                .daily_floor = _daily_floor(start[i], rules.daily_loss, rules.daily_basis),
                .days = day,
                .profit_days = profit_days[i],
            };
            switch (_judge_day(state, rules)) {
                case DayOutcome::none: continue;
                case DayOutcome::daily_breach: ++n_daily; break;
                case DayOutcome::maxloss_breach: ++n_maxloss; break;
                case DayOutcome::pass: pass_days.push_back(day); break;
            }
            active[i] = 0;
            --n_active;
        }
    }

    PhaseResult r;
    r.pass_pct = percent(static_cast<long long>(pass_days.size()), n);
    r.breach_pct = percent(n_daily + n_maxloss, n);
    r.daily_breach_pct = percent(n_daily, n);
    r.maxloss_breach_pct = percent(n_maxloss, n);
    r.median_days_to_pass = ml::median(pass_days);  // NaN when no path passed
    return r;
}

ChallengeResult simulate_challenge(double profit_factor, double win_rate_pct,
                                   const ChallengeOptions& options) {
    const FirmRules& firm = rules_for(options.firm);
    const double p = held_within(win_rate_pct / 100.0, 0.05, 0.95);
    const double pf = at_least(profit_factor, 1.0001);
    const double payoff = pf * (1.0 - p) / p;
    const double risk = options.risk_pct / 100.0;
    const double rate = held_within(options.trades_per_day, 0.05, 50.0);
    const TradeModel model{.p = p, .win = payoff * risk, .loss = risk, .trades_per_day = rate};

    ml::Rng rng(options.seed);
    const PhaseResult p1 = _simulate_phase(rng, options.n_sims, phase_rules(firm, 0), model);
    const PhaseResult p2 = _simulate_phase(rng, options.n_sims, phase_rules(firm, 1), model);

    ChallengeResult r;
    r.firm = options.firm;
    r.label = firm.label;
    r.risk_pct = options.risk_pct;
    r.win_rate_pct = core::round_to(p * 100.0, 1);
    r.payoff = core::round_to(payoff, 2);
    r.trades_per_day = core::round_to(rate, 2);
    r.n_sims = options.n_sims;
    r.p1 = p1;
    r.p2 = p2;
    r.overall_pass_pct = core::round_to(p1.pass_pct * p2.pass_pct / 100.0, 1);
    r.median_days_overall = core::round_whole(p1.median_days_to_pass + p2.median_days_to_pass);
    r.dominant_breach = _dominant_breach(p1);
    r.note = payoff < 0.3 ? LOW_PAYOFF_NOTE : "";
    return r;
}

std::vector<ChallengeResult> simulate_all(double profit_factor, double win_rate_pct,
                                          const SimulateAllOptions& options) {
    std::vector<ChallengeResult> out;
    out.reserve(options.firms.size());
    for (const auto& firm : options.firms)
        out.push_back(simulate_challenge(profit_factor, win_rate_pct,
                                         ChallengeOptions{.firm = firm,
                                                          .risk_pct = options.risk_pct,
                                                          .trades_per_day = options.trades_per_day,
                                                          .n_sims = options.n_sims}));
    return out;
}

}  // namespace hv::simulator
