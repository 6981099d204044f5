#include "simulator/calibrate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/format.hpp"
#include "ml/rng.hpp"
#include "simulator/bounds.hpp"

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

}  // namespace

double median_max_drawdown_R(double profit_factor, double win_rate_pct, double trades, int paths,
                             std::uint64_t seed) {
    if (paths < 1) throw std::invalid_argument("the drawdown median needs at least one path");
    const double p = held_within(win_rate_pct / 100.0, 0.05, 0.95);
    const double payoff = at_least(profit_factor, 1.0001) * (1.0 - p) / p;
    const long long n = trade_count(trades);

    ml::Rng rng(seed);
    std::array<double, BLOCK> block;
    std::vector<double> drawdowns(static_cast<std::size_t>(paths));
    for (double& dd : drawdowns) {
        PathState path;
        for (long long done = 0; done < n;) {
            const auto take = static_cast<std::size_t>(std::min<long long>(BLOCK, n - done));
            const std::span<double> u(block.data(), take);
            rng.fill_uniform(u);
            path = advance(path, u, p, payoff);
            done += static_cast<long long>(take);
        }
        dd = path.worst;
    }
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
