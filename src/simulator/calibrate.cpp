#include "simulator/calibrate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <stdexcept>
#include <vector>

#include <immintrin.h>

#include "core/format.hpp"
#include "ml/rng.hpp"
#include "simulator/bounds.hpp"
#include "simulator/challenge.hpp"

namespace hv::simulator {

namespace {

// Uniforms are drawn in blocks of this many, in stream order.
constexpr std::size_t BLOCK = 1024;

long long trade_count(double trades) {
    const double t = std::trunc(trades);
    return t > 5.0 ? static_cast<long long>(t) : 5;
}

// The running state of one path: equity, its running maximum and the deepest fall from it.
struct PathState {
    double equity = 0.0;
    double peak = 0.0;
    double worst = 0.0;
};

// Advances a path over a block of uniforms. Wins and losses arrive in random order, so the
// step is selected with a bit mask rather than a branch (or a table, which keeps the running
// equity in memory). Kept out of line: the generator call between blocks clobbers every
// floating-point register, and inlined the running state would live on the stack.
[[gnu::noinline]] PathState advance(PathState s, std::span<const double> u, double p, double payoff) {
    const auto win_bits = std::bit_cast<std::uint64_t>(payoff);
    const auto loss_bits = std::bit_cast<std::uint64_t>(-1.0);
    double equity = s.equity, peak = s.peak, worst = s.worst;
    for (double x : u) {
        const std::uint64_t won = -static_cast<std::uint64_t>(x < p);  // all ones on a win
        equity += std::bit_cast<double>((win_bits & won) | (loss_bits & ~won));
        peak = peak > equity ? peak : equity;
        const double fall = peak - equity;
        worst = worst > fall ? worst : fall;
    }
    return {equity, peak, worst};
}

// Path after path, each drawing its uniforms in blocks and reduced as it goes.
void drawdowns_portable(ml::Rng& rng, std::span<double> drawdowns, double p, double payoff,
                        std::size_t n) {
    std::array<double, BLOCK> block;
    for (double& dd : drawdowns) {
        PathState path;
        for (std::size_t done = 0; done < n;) {
            const std::size_t take = std::min(BLOCK, n - done);
            const std::span<double> u(block.data(), take);
            rng.fill_uniform(u);
            path = advance(path, u, p, payoff);
            done += take;
        }
        dd = path.worst;
    }
}

// (g++ 12 reports false uninitialised-value hits on the AVX-512 intrinsics' own undefined
// source operand; they are silenced for this function only.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Eight paths at a time on wide vectors: a block of 8 x trades draws split into eight lanes
// (ml::RngBlocks) is eight whole paths, lane k making path k's draws in order, so each lane
// runs its own path and no draw is stored. Paths past the last whole eight go one by one.
[[gnu::target("avx512f")]] void drawdowns_wide(ml::Rng& rng, std::span<double> drawdowns, double p,
                                               double payoff, std::size_t n) {
    const std::size_t whole = drawdowns.size() / 8 * 8;
    if (whole > 0) {
        const __m512i win_bound = _mm512_set1_epi64(static_cast<long long>(ml::Rng::uniform_bound(p)));
        const __m512d win = _mm512_set1_pd(payoff), loss = _mm512_set1_pd(-1.0);
        ml::RngBlocks blocks(rng, 8 * n);
        for (std::size_t first = 0; first < whole; first += 8) {
            ml::RngLanes lanes = blocks.lanes();
            __m512d equity = _mm512_setzero_pd(), peak = equity, worst = equity;
            for (std::size_t t = 0; t < n; ++t) {
                ml::U64x8 raw;
                ml::next_u64(lanes, raw);
                const __mmask8 won = _mm512_cmplt_epu64_mask(
                    _mm512_srli_epi64(reinterpret_cast<__m512i>(raw), 11), win_bound);
                equity = _mm512_add_pd(equity, _mm512_mask_blend_pd(won, loss, win));
                peak = _mm512_max_pd(peak, equity);
                worst = _mm512_max_pd(worst, _mm512_sub_pd(peak, equity));
            }
            _mm512_storeu_pd(drawdowns.data() + first, worst);
            blocks.next();
        }
        blocks.place(rng);
    }
    drawdowns_portable(rng, drawdowns.subspan(whole), p, payoff, n);
}
#pragma GCC diagnostic pop

}  // namespace

double median_max_drawdown_R(double profit_factor, double win_rate_pct, double trades, int paths,
                             std::uint64_t seed) {
    if (paths < 1) throw std::invalid_argument("the drawdown median needs at least one path");
    const double p = held_within(win_rate_pct / 100.0, 0.05, 0.95);
    const double payoff = at_least(profit_factor, 1.0001) * (1.0 - p) / p;
    const long long n = trade_count(trades);

    ml::Rng rng(seed);
    std::vector<double> drawdowns(static_cast<std::size_t>(paths));
    if (simulator_uses_wide_vectors())
        drawdowns_wide(rng, drawdowns, p, payoff, static_cast<std::size_t>(n));
    else
        drawdowns_portable(rng, drawdowns, p, payoff, static_cast<std::size_t>(n));
    std::sort(drawdowns.begin(), drawdowns.end());
    const std::size_t mid = drawdowns.size() / 2;
    if (drawdowns.size() % 2 == 1) return drawdowns[mid];
    return (drawdowns[mid - 1] + drawdowns[mid]) / 2.0;
}

std::optional<double> _risk_from_median(double drawdown_pct, double median_R) {
    if (!(median_R > 0.0)) return std::nullopt;
    return core::round_to(held_within(drawdown_pct / median_R, 0.05, 10.0), 2);
}

std::optional<double> calibrate_risk(double profit_factor, double win_rate_pct,
                                     std::optional<double> trades,
                                     std::optional<double> drawdown_pct) {
    const bool drawdown_usable = drawdown_pct && *drawdown_pct > 0.0;
    const bool trades_usable = trades && !std::isnan(*trades) && *trades != 0.0;
    if (!drawdown_usable || !trades_usable) return std::nullopt;
    return _risk_from_median(*drawdown_pct,
                             median_max_drawdown_R(profit_factor, win_rate_pct, *trades));
}

}  // namespace hv::simulator
