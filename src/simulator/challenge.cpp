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
    std::vector<std::uint32_t> counts(size);
    std::vector<int> profit_days(size, 0);
    std::vector<double> pass_days;  // the day each passing path passed on
    long long n_daily = 0, n_maxloss = 0;
    const bool counts_profit_days = rules.min_profit_days > 0;
    const ml::Poisson trades(model.trades_per_day);
    // The simulations still active, in ascending order; today's traders among them, most
    // trades first; and per count c, how many active simulations trade at least c times.
    std::vector<std::uint32_t> alive(size), traders, at_least, next;
    for (std::size_t i = 0; i < size; ++i) alive[i] = static_cast<std::uint32_t>(i);

    // Every simulation still active has traded on every day so far, so one day counter
    // serves them all.
    for (int day = 1; day <= MAX_DAYS && !alive.empty(); ++day) {
        for (std::uint32_t i : alive) start[i] = lowest[i] = equity[i];
        // Slots run up to the largest count drawn; past the largest count of an active
        // simulation they only move the generator on, by a jump instead of draws.
        // Only the active simulations' counts are read, and the largest count of all, which
        // (the count never falling as its uniform grows) is that of the largest uniform.
        std::uint32_t most = 0;
        if (trades.inverts()) {
            rng.fill_uniform(uniforms);
            most = static_cast<std::uint32_t>(
                trades.count_for(*std::max_element(uniforms.begin(), uniforms.end())));
            for (std::uint32_t i : alive) counts[i] = static_cast<std::uint32_t>(trades.count_for(uniforms[i]));
        } else {
            trades.fill(rng, counts);
            most = *std::max_element(counts.begin(), counts.end());
        }
        std::uint32_t most_trading = 0;
        for (std::uint32_t i : alive) most_trading = std::max(most_trading, counts[i]);
        // Today's traders by their count, largest first: the traders of slot s are the first
        // at_least[s + 1] of them.
        at_least.assign(most_trading + 2, 0);
        for (std::uint32_t i : alive) ++at_least[counts[i]];
        for (std::uint32_t c = most_trading + 1; c-- > 0;) at_least[c] += at_least[c + 1];
        traders.resize(at_least[1]);
        next.assign(at_least.begin() + 1, at_least.end());  // next[c]: where count c goes next
        for (std::uint32_t i : alive)
            if (counts[i] > 0) traders[next[counts[i]]++] = i;
        for (std::uint32_t slot = 0; slot < most; ++slot) {
            if (slot >= most_trading) {
                rng.discard(uniforms.size());
                continue;
            }
            rng.fill_uniform(uniforms);
            // Only a simulation trading in this slot moves: one that does not would add 0.
            for (std::uint32_t j = 0; j < at_least[slot + 1]; ++j) {
                const std::uint32_t i = traders[j];
                equity[i] += uniforms[i] < model.p ? model.win : -model.loss;
                lowest[i] = equity[i] < lowest[i] ? equity[i] : lowest[i];
            }
        }
        std::size_t kept = 0;
        for (std::uint32_t i : alive) {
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
                case DayOutcome::none: alive[kept++] = i; continue;
                case DayOutcome::daily_breach: ++n_daily; break;
                case DayOutcome::maxloss_breach: ++n_maxloss; break;
                case DayOutcome::pass: pass_days.push_back(day); break;
            }
        }
        alive.resize(kept);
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
