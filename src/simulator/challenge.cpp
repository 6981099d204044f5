#include "simulator/challenge.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <span>
#include <stdexcept>

#include <immintrin.h>

#include "core/cpu_features.hpp"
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

namespace {

PhaseResult phase_result(int n, long long n_daily, long long n_maxloss,
                         std::span<const double> pass_days) {
    PhaseResult r;
    r.pass_pct = percent(static_cast<long long>(pass_days.size()), n);
    r.breach_pct = percent(n_daily + n_maxloss, n);
    r.daily_breach_pct = percent(n_daily, n);
    r.maxloss_breach_pct = percent(n_maxloss, n);
    r.median_days_to_pass = ml::median(pass_days);  // NaN when no path passed
    return r;
}

bool portable_forced = false;

// One simulation at a time over the active ones, which are kept in a list.
PhaseResult simulate_phase_portable(ml::Rng& rng, int n, const PhaseRules& rules,
                                    const TradeModel& model) {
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

    return phase_result(n, n_daily, n_maxloss, pass_days);
}

// ---- All simulations eight at a time, on wide vectors ----
//
// The simulations sit eight to a group, one per vector lane. With q = n / 8, lane k of group g
// (g < q) is simulation k q + g: a block of n draws split into eight lanes of q draws each
// (ml::RngBlocks) gives group g its eight draws at step g. The last n - 8 q simulations, if
// any, sit in the first lanes of group q and take the block's tail. Draws are compared as whole
// numbers (Rng::uniform_bound, Poisson::draw_bounds). Each block is first drawn for every
// group, reduced to what the day needs of it (the draws' top bits for the counts, a win mask
// for a trade slot), and then applied to the groups that still have an active simulation only.
//
// (g++ 12 reports false uninitialised-value hits on the AVX-512 intrinsics' own undefined
// source operand; they are silenced for this part only.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

struct alignas(64) Doubles8 {
    double v[8];
};
struct alignas(64) Words8 {
    std::uint64_t v[8];
};

struct Groups {
    std::size_t q = 0;     // full groups
    std::size_t tail = 0;  // simulations in group q
    std::vector<Doubles8> equity, start, lowest;
    std::vector<Words8> trades, profit_days;
    std::vector<Words8> drawn;       // a count block's draws (top 53 bits)
    std::vector<std::uint8_t> won;   // a trade slot's wins, bit k for lane k
    std::vector<std::uint8_t> active;  // bit k: lane k still active
    std::vector<std::uint32_t> live;   // the groups with an active lane, in order
    // Today's largest count of each group's active lanes; the live groups that trade today,
    // largest count first; how many of them have a count of at least c.
    std::vector<std::uint32_t> most, traders, at_least, next;
};

Groups groups_of(int n) {
    Groups s;
    s.q = static_cast<std::size_t>(n) / 8;
    s.tail = static_cast<std::size_t>(n) % 8;
    const std::size_t count = s.q + (s.tail > 0 ? 1 : 0);
    Doubles8 ones;
    std::fill(std::begin(ones.v), std::end(ones.v), 1.0);
    s.equity.assign(count, ones);
    s.start.assign(count, ones);
    s.lowest.assign(count, ones);
    s.trades.assign(count, Words8{});
    s.profit_days.assign(count, Words8{});
    s.drawn.assign(count, Words8{});
    s.won.assign(count, 0);
    s.active.assign(count, 0xFF);
    if (s.tail > 0) s.active[s.q] = static_cast<std::uint8_t>((1u << s.tail) - 1);
    s.most.assign(count, 0);
    s.live.resize(count);
    for (std::size_t g = 0; g < count; ++g) s.live[g] = static_cast<std::uint32_t>(g);
    return s;
}

// The fixed quantities of a phase, each computed as the end-of-day judgement computes it.
struct Limits {
    std::uint64_t win_bound = 0;  // a draw below it (its top 53 bits) is a win
    bool always_wins = false;     // the bound is above every draw
    std::uint64_t raw_win_bound = 0;  // otherwise, the bound on the whole draw
    double win = 0.0, loss = 0.0;
    double maxloss_floor = 0.0;  // below it, a maximum-loss breach
    double daily_loss = 0.0;
    double day_start_keep = 0.0;  // 1 - daily loss, for the day-start basis
    bool day_start_basis = false;
    double target = 0.0;            // at or above it, the target is reached
    double profit_threshold = 0.0;  // a day that gains at least this is profitable
    bool counts_profit_days = false;
    int min_days = 0;
    std::uint64_t min_profit_days = 0;
};

Limits limits_of(const PhaseRules& rules, const TradeModel& model) {
    const std::uint64_t win_bound = ml::Rng::uniform_bound(model.p);
    const bool always_wins = win_bound >> 53 != 0;
    return Limits{
        .win_bound = win_bound,
        .always_wins = always_wins,
        .raw_win_bound = always_wins ? 0 : win_bound << 11,
        .win = model.win,
        .loss = model.loss,
        .maxloss_floor = 1.0 - rules.max_loss - EQUITY_TOLERANCE,
        .daily_loss = rules.daily_loss,
        .day_start_keep = 1.0 - rules.daily_loss,
        .day_start_basis = rules.daily_basis == DailyBasis::day_start,
        .target = 1.0 + rules.target - EQUITY_TOLERANCE,
        .profit_threshold = rules.profit_day_threshold - EQUITY_TOLERANCE,
        .counts_profit_days = rules.min_profit_days > 0,
        .min_days = rules.min_days,
        .min_profit_days = static_cast<std::uint64_t>(std::max(rules.min_profit_days, 0)),
    };
}

struct DayCounts {
    std::uint64_t most = 0;         // the largest count of every simulation: slots drawn
    std::uint64_t most_active = 0;  // the largest of an active one: slots that move anyone
};

// The current block's draws of every group, top 53 bits, into s.drawn; returns the largest.
[[gnu::target("avx512f")]] std::uint64_t draw_tops(const ml::RngBlocks& blocks, Groups& s) {
    __m512i top = _mm512_setzero_si512();
    ml::RngLanes lanes = blocks.lanes();
    Words8* drawn = s.drawn.data();
    for (std::size_t g = 0; g < s.q; ++g) {
        ml::U64x8 raw;
        ml::next_u64(lanes, raw);
        const __m512i m = _mm512_srli_epi64(reinterpret_cast<__m512i>(raw), 11);
        _mm512_store_si512(drawn[g].v, m);
        top = _mm512_max_epu64(top, m);
    }
    if (s.tail > 0) {
        Words8& last = drawn[s.q];
        std::fill(std::begin(last.v), std::end(last.v), 0);
        blocks.tail(std::span(last.v, s.tail));
        for (std::size_t t = 0; t < s.tail; ++t) last.v[t] >>= 11;
        top = _mm512_max_epu64(top, _mm512_load_si512(last.v));
    }
    return _mm512_reduce_max_epu64(top);
}

// The day's counts of the active simulations from a block of draws (an inverting sampler),
// and the day's start recorded for them. The bounds a draw reaches with a chance above about
// 1/1024 are compared in every group; a later one only while a lane reaches it, which is rare.
[[gnu::target("avx512f")]] DayCounts count_wide(const ml::RngBlocks& blocks, Groups& s,
                                                const ml::Poisson& trades) {
    const std::span<const std::uint64_t> bounds = trades.draw_bounds();
    std::size_t unrolled = 0;
    while (unrolled + 1 < bounds.size() &&
           bounds[unrolled] < (std::uint64_t{1} << 53) - (std::uint64_t{1} << 43))
        ++unrolled;
    const std::uint64_t largest = draw_tops(blocks, s);
    // The count never falls as the draw grows, so the largest count is that of the largest draw.
    DayCounts out;
    while (largest >= bounds[out.most]) ++out.most;

    const __m512i one = _mm512_set1_epi64(1);
    __m512i most_active = _mm512_setzero_si512();
    for (const std::uint32_t g : s.live) {
        const __m512i m = _mm512_load_si512(s.drawn[g].v);
        __m512i c = _mm512_setzero_si512();
        std::size_t k = 0;
        for (; k < unrolled; ++k)
            c = _mm512_mask_add_epi64(
                c, _mm512_cmpge_epu64_mask(m, _mm512_set1_epi64(static_cast<long long>(bounds[k]))),
                c, one);
        for (;; ++k) {
            const __mmask8 at =
                _mm512_cmpge_epu64_mask(m, _mm512_set1_epi64(static_cast<long long>(bounds[k])));
            if (!at) break;
            c = _mm512_mask_add_epi64(c, at, c, one);
        }
        _mm512_store_si512(s.trades[g].v, c);
        most_active = _mm512_mask_max_epu64(most_active, s.active[g], most_active, c);
        s.most[g] = static_cast<std::uint32_t>(_mm512_mask_reduce_max_epu64(s.active[g], c));
        const __m512d e = _mm512_load_pd(s.equity[g].v);
        _mm512_store_pd(s.start[g].v, e);
        _mm512_store_pd(s.lowest[g].v, e);
    }
    out.most_active = _mm512_reduce_max_epu64(most_active);
    return out;
}

// The day's counts from a sampler that does not invert one uniform per count, drawn in
// simulation order and placed in the groups; the day's start recorded for the active ones.
DayCounts count_drawn(ml::Rng& rng, Groups& s, const ml::Poisson& trades,
                      std::vector<std::uint32_t>& drawn) {
    trades.fill(rng, drawn);
    DayCounts out;
    for (std::uint32_t c : drawn) out.most = std::max<std::uint64_t>(out.most, c);
    for (const std::uint32_t g : s.live) {
        s.most[g] = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            if (!((s.active[g] >> k) & 1)) continue;
            const std::size_t sim = g < s.q ? k * s.q + g : 8 * s.q + k;
            s.trades[g].v[k] = drawn[sim];
            s.most[g] = std::max(s.most[g], drawn[sim]);
            s.start[g].v[k] = s.lowest[g].v[k] = s.equity[g].v[k];
        }
        out.most_active = std::max<std::uint64_t>(out.most_active, s.most[g]);
    }
    return out;
}

// Today's trading groups by their largest count, largest first, so that a trade slot t moves
// only the first at_least[t + 1] of them.
void sort_traders(Groups& s, std::uint64_t most_active) {
    s.at_least.assign(most_active + 2, 0);
    for (const std::uint32_t g : s.live) ++s.at_least[s.most[g]];
    for (std::size_t c = most_active + 1; c-- > 0;) s.at_least[c] += s.at_least[c + 1];
    s.traders.resize(s.at_least[1]);
    s.next.assign(s.at_least.begin() + 1, s.at_least.end());  // where count c goes next
    for (const std::uint32_t g : s.live)
        if (s.most[g] > 0) s.traders[s.next[s.most[g]]++] = g;
}

// One block of draws as the trade slot `slot`: every active simulation with a count above the
// slot wins or loses.
[[gnu::target("avx512f")]] void trade_wide(const ml::RngBlocks& blocks, Groups& s,
                                           std::uint64_t slot, const Limits& lim) {
    const __m512i raw_win_bound = _mm512_set1_epi64(static_cast<long long>(lim.raw_win_bound));
    std::uint8_t* won = s.won.data();
    ml::RngLanes lanes = blocks.lanes();
    if (lim.always_wins) {
        std::fill(s.won.begin(), s.won.end(), 0xFF);
    } else {
        for (std::size_t g = 0; g < s.q; ++g) {
            ml::U64x8 raw;
            ml::next_u64(lanes, raw);
            won[g] = _mm512_cmplt_epu64_mask(reinterpret_cast<__m512i>(raw), raw_win_bound);
        }
    }
    if (s.tail > 0 && !lim.always_wins) {
        std::uint64_t raw[8];
        blocks.tail(std::span(raw, s.tail));
        std::uint8_t w = 0;
        for (std::size_t t = 0; t < s.tail; ++t)
            if ((raw[t] >> 11) < lim.win_bound) w = static_cast<std::uint8_t>(w | (1u << t));
        won[s.q] = w;
    }

    const __m512i at = _mm512_set1_epi64(static_cast<long long>(slot));
    const __m512d win = _mm512_set1_pd(lim.win), minus_loss = _mm512_set1_pd(-lim.loss);
    Doubles8* equity = s.equity.data();
    Doubles8* lowest = s.lowest.data();
    const Words8* trades = s.trades.data();
    const std::uint8_t* active = s.active.data();
    for (std::uint32_t j = 0; j < s.at_least[slot + 1]; ++j) {
        const std::uint32_t g = s.traders[j];
        const __mmask8 trading =
            _mm512_mask_cmpgt_epu64_mask(active[g], _mm512_load_si512(trades[g].v), at);
        const __m512d step = _mm512_mask_blend_pd(won[g], minus_loss, win);
        __m512d e = _mm512_load_pd(equity[g].v);
        e = _mm512_mask_add_pd(e, trading, e, step);
        _mm512_store_pd(equity[g].v, e);
        _mm512_store_pd(lowest[g].v, _mm512_min_pd(e, _mm512_load_pd(lowest[g].v)));
    }
}

struct DayOutcomes {
    long long daily = 0, maxloss = 0, passed = 0;
};

// The end-of-day judgement of every active simulation (see _judge_day); groups left with no
// active simulation leave the live list.
[[gnu::target("avx512f")]] DayOutcomes judge_wide(Groups& s, const Limits& lim, int day) {
    const __m512d maxloss_floor = _mm512_set1_pd(lim.maxloss_floor);
    const __m512d daily_loss = _mm512_set1_pd(lim.daily_loss);
    const __m512d keep = _mm512_set1_pd(lim.day_start_keep);
    const __m512d tolerance = _mm512_set1_pd(EQUITY_TOLERANCE);
    const __m512d target = _mm512_set1_pd(lim.target);
    const __m512d threshold = _mm512_set1_pd(lim.profit_threshold);
    const __m512i min_profit_days = _mm512_set1_epi64(static_cast<long long>(lim.min_profit_days));
    const __m512i one = _mm512_set1_epi64(1);
    const __mmask8 enough_days = day >= lim.min_days ? 0xFF : 0;
    DayOutcomes out;
    std::size_t kept_groups = 0;
    for (const std::uint32_t g : s.live) {
        const __mmask8 act = s.active[g];
        const __m512d e = _mm512_load_pd(s.equity[g].v);
        const __m512d st = _mm512_load_pd(s.start[g].v);
        const __m512d lo = _mm512_load_pd(s.lowest[g].v);
        __mmask8 enough_profit_days = 0xFF;
        if (lim.counts_profit_days) {
            __m512i pd = _mm512_load_si512(s.profit_days[g].v);
            const __mmask8 up =
                _mm512_mask_cmp_pd_mask(act, _mm512_sub_pd(e, st), threshold, _CMP_GE_OQ);
            pd = _mm512_mask_add_epi64(pd, up, pd, one);
            _mm512_store_si512(s.profit_days[g].v, pd);
            enough_profit_days = _mm512_cmpge_epu64_mask(pd, min_profit_days);
        }
        const __mmask8 maxloss = _mm512_mask_cmp_pd_mask(act, lo, maxloss_floor, _CMP_LT_OQ);
        const __m512d floor =
            lim.day_start_basis ? _mm512_mul_pd(st, keep) : _mm512_sub_pd(st, daily_loss);
        const __mmask8 daily = _mm512_mask_cmp_pd_mask(static_cast<__mmask8>(act & ~maxloss), lo,
                                                       _mm512_sub_pd(floor, tolerance), _CMP_LT_OQ);
        const auto kept = static_cast<__mmask8>(act & ~(maxloss | daily));
        const auto passed = static_cast<__mmask8>(kept & enough_days & enough_profit_days &
                                                  _mm512_cmp_pd_mask(e, target, _CMP_GE_OQ));
        const auto still = static_cast<__mmask8>(kept & ~passed);
        s.active[g] = still;
        out.maxloss += std::popcount(maxloss);
        out.daily += std::popcount(daily);
        out.passed += std::popcount(passed);
        s.live[kept_groups] = g;
        kept_groups += still != 0;
    }
    s.live.resize(kept_groups);
    return out;
}

PhaseResult simulate_phase_wide(ml::Rng& rng, int n, const PhaseRules& rules,
                                const TradeModel& model) {
    Groups s = groups_of(n);
    const Limits lim = limits_of(rules, model);
    const ml::Poisson trades(model.trades_per_day);
    const auto size = static_cast<std::size_t>(n);
    std::vector<std::uint32_t> drawn(trades.inverts() ? 0 : size);
    std::vector<double> pass_days;  // the day each passing path passed on
    long long n_daily = 0, n_maxloss = 0;
    ml::RngBlocks blocks(rng, size);
    for (int day = 1; day <= MAX_DAYS && !s.live.empty(); ++day) {
        DayCounts counts;
        if (trades.inverts()) {
            counts = count_wide(blocks, s, trades);
            blocks.next();
        } else {
            // Counts drawn by rejection take as many draws as they take: the blocks start
            // again where they end.
            blocks.place(rng);
            counts = count_drawn(rng, s, trades, drawn);
            blocks = ml::RngBlocks(rng, size);
        }
        sort_traders(s, counts.most_active);
        // Slots past the largest count of an active simulation only move the generator on.
        for (std::uint64_t slot = 0; slot < counts.most; ++slot) {
            if (slot < counts.most_active) trade_wide(blocks, s, slot, lim);
            blocks.next();
        }
        const DayOutcomes outcomes = judge_wide(s, lim, day);
        n_daily += outcomes.daily;
        n_maxloss += outcomes.maxloss;
        pass_days.insert(pass_days.end(), static_cast<std::size_t>(outcomes.passed), day);
    }
    blocks.place(rng);
    return phase_result(n, n_daily, n_maxloss, pass_days);
}

#pragma GCC diagnostic pop

}  // namespace

PhaseResult _simulate_phase(ml::Rng& rng, int n, const PhaseRules& rules, const TradeModel& model) {
    if (n < 1) throw std::invalid_argument("a phase needs at least one simulation");
    if (simulator_uses_wide_vectors()) return simulate_phase_wide(rng, n, rules, model);
    return simulate_phase_portable(rng, n, rules, model);
}

bool simulator_uses_wide_vectors() { return core::cpu_has_avx512f() && !portable_forced; }
void simulator_force_portable(bool on) { portable_forced = on; }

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
