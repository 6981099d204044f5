// The two-phase prop-firm challenge simulator. Every trade risks a fixed amount R of the
// initial balance and either wins payoff x R or loses R; the number of trades on a day is a
// Poisson count. Many simulated attempts play out together, one day at a time, and each phase
// reports the share that passed, that broke the daily-loss rule and that broke the
// maximum-loss rule.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ml/rng.hpp"
#include "simulator/firms.hpp"

namespace hv::simulator {

using Json = nlohmann::ordered_json;

struct PhaseResult {
    double pass_pct = 0.0;            // 1 decimal
    double breach_pct = 0.0;          // either limit, 1 decimal
    double daily_breach_pct = 0.0;    // daily limit only (a same-day maximum-loss breach wins)
    double maxloss_breach_pct = 0.0;  // 1 decimal
    double median_days_to_pass = NAN; // unrounded; NaN when no simulation passed
};

struct ChallengeResult {
    std::string firm;            // the key as requested
    std::string label;           // label of the rules used
    double risk_pct = 1.0;       // as requested, unrounded
    double win_rate_pct = 0.0;   // after clamping, 1 decimal
    double payoff = 0.0;         // 2 decimals
    double trades_per_day = 0.0; // after clamping, 2 decimals
    int n_sims = 0;
    PhaseResult p1;
    PhaseResult p2;
    double overall_pass_pct = 0.0;    // 1 decimal
    double median_days_overall = NAN; // whole; NaN when either phase has none
    std::string dominant_breach;      // "daily loss", "max drawdown" or "—"
    std::string note;
};

inline constexpr const char* LOW_PAYOFF_NOTE =
    "Implied reward:risk is very low — the win rate and profit factor may be inconsistent.";

// Field-ordered public forms; a NaN median is written as null.
Json public_dict(const PhaseResult& r);
Json public_dict(const ChallengeResult& r);

struct ChallengeOptions {
    std::string firm = "ftmo";
    double risk_pct = 1.0;        // percent of the initial balance per trade
    double trades_per_day = 1.0;  // held within 0.05 to 50
    int n_sims = 8000;            // per phase, at least 1
    std::uint64_t seed = 42;
};

// One challenge: phase 1 then phase 2, drawing from one generator in sequence. An unknown
// firm key uses the "ftmo" rules but keeps the requested key in `firm`.
ChallengeResult simulate_challenge(double profit_factor, double win_rate_pct,
                                   const ChallengeOptions& options = {});

struct SimulateAllOptions {
    double risk_pct = 1.0;
    double trades_per_day = 1.0;
    int n_sims = 8000;
    std::vector<std::string> firms = {"ftmo", "the5ers_new"};
};

// One challenge per firm, in the given order, each from a fresh generator seeded 42.
std::vector<ChallengeResult> simulate_all(double profit_factor, double win_rate_pct,
                                          const SimulateAllOptions& options = {});

// ---- The phase engine, exposed for tests ----

struct PhaseRules {
    double target = 0.10;
    double daily_loss = 0.05;
    DailyBasis daily_basis = DailyBasis::initial;
    double max_loss = 0.10;
    int min_days = 0;
    int min_profit_days = 0;
    double profit_day_threshold = DEFAULT_PROFIT_DAY_THRESHOLD;
};

struct TradeModel {
    double p = 0.5;               // win probability
    double win = 0.01;            // equity gained by a win (payoff x R)
    double loss = 0.01;           // equity lost by a loss (R)
    double trades_per_day = 1.0;  // Poisson mean
};

// The rules of one phase of a firm's challenge (phase 0 or 1).
PhaseRules phase_rules(const FirmRules& firm, int phase);

// The equity below which a day that started at `start_equity` breaks the daily limit.
double _daily_floor(double start_equity, double daily_loss, DailyBasis basis);

enum class DayOutcome { none, daily_breach, maxloss_breach, pass };

struct DayState {
    double lowest = 1.0;  // lowest equity of the day
    double close = 1.0;   // equity at the day's close
    double daily_floor = 0.95;
    int days = 0;         // days traded so far, this one included
    int profit_days = 0;  // profitable days so far, this one included
};

// Equity is a running sum of wins and losses, so a value that lands exactly on a limit (ten
// 1 % losses against a 10 % maximum loss) can come out a rounding error either side of it.
// Limits are compared with this allowance, far below any step a trade can make.
inline constexpr double EQUITY_TOLERANCE = 1e-9;

// The end-of-day judgement of one active simulation. A breach wins over a pass, and a
// maximum-loss breach over a daily breach on the same day. Equity exactly on a floor is no
// breach; exactly on the target passes.
DayOutcome _judge_day(const DayState& day, const PhaseRules& rules);

// "—" when phase 1 had no breach, else the larger of its two breach kinds (ties: daily).
std::string _dominant_breach(const PhaseResult& p1);

// Plays `n` simulations of one phase (n >= 1), all advancing together, one day at a time,
// for at most MAX_DAYS days. Per day: one Poisson count for every simulation, then per trade
// slot one uniform for every simulation.
PhaseResult _simulate_phase(ml::Rng& rng, int n, const PhaseRules& rules, const TradeModel& model);

// Phases run eight simulations at a time, and the drawdown calibration eight paths at a time,
// on wide vectors when the processor has them (detected at run time). Both ways give the same
// results and leave the generator at the same point; `force_portable` chooses the portable one.
bool simulator_uses_wide_vectors();
void simulator_force_portable(bool on);

}  // namespace hv::simulator
