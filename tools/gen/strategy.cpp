// The simulated strategy: its inputs, its landscape and the genetic walk over its grid.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "gen/generator.hpp"
#include "gen/random.hpp"

namespace hv::gen {

namespace {

// Simulates the optimiser run behind an export: it picks the inputs, scores combinations of them
// and walks their grid one pass at a time. make_inputs fixes the inputs from the seed, describe
// adds the column list and title, and State holds the walk. For each pass, choose_combo fills
// combo with grid indices, metrics turns those into results, and remember stores the combination
// for later passes to revisit or breed from. Inputs, landscape, walk and noise use separately
// seeded random streams. Within a stream the order of draws matters: adding, removing or
// reordering one changes the output for a given seed.
constexpr double kDeposit = 10000.0;
constexpr std::size_t kPopulation = 48;  // elite combinations the genetic walk breeds from
constexpr std::size_t kRecent = 2048;    // earlier combinations it may revisit

struct NamedInput {
    const char* name;
    bool integer;
    double lo, hi, step;
    int decimals;
};

// Inputs a trader typically optimises; the first `inputs` of a seeded shuffle are used.
constexpr std::array<NamedInput, 20> kInputPool = {{
    {"FastPeriod", true, 5, 50, 1, 0},
    {"SlowPeriod", true, 20, 200, 5, 0},
    {"StopLoss", true, 100, 2000, 50, 0},
    {"TakeProfit", true, 100, 4000, 100, 0},
    {"Lots", false, 0.01, 1.0, 0.01, 2},
    {"RiskPercent", false, 0.5, 3.0, 0.1, 1},
    {"ATRPeriod", true, 7, 28, 1, 0},
    {"ATRMultiplier", false, 1.0, 4.0, 0.1, 1},
    {"RSIPeriod", true, 5, 30, 1, 0},
    {"RSILevel", true, 20, 40, 2, 0},
    {"TrailingStop", true, 0, 1000, 50, 0},
    {"TrailingStep", true, 10, 200, 10, 0},
    {"StartHour", true, 0, 12, 1, 0},
    {"EndHour", true, 13, 23, 1, 0},
    {"MaxSpread", true, 10, 60, 5, 0},
    {"SignalPeriod", true, 3, 15, 1, 0},
    {"BreakEven", true, 0, 500, 25, 0},
    {"BarsLookback", true, 10, 300, 10, 0},
    {"BandsDeviation", false, 1.5, 3.0, 0.1, 1},
    {"MinBodySize", false, 0.1, 2.0, 0.05, 2},
}};

// With lo equal to hi, grid_size gives one point, so these inputs have only index 0.
constexpr std::array<NamedInput, 3> kConstantPool = {{
    {"MagicNumber", true, 20250101, 20250101, 1, 0},
    {"Slippage", true, 3, 3, 1, 0},
    {"MaxOrders", true, 1, 1, 1, 0},
}};

// Besides rounding metrics, this removes floating-point residue from grid values, so lo + step *
// idx prints as 0.07 and not as a long fraction.
double quantize(double v, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::nearbyint(v * scale) / scale;
}

// Counts both ends of the grid. The added 0.5 rounds the quotient to the nearest whole number,
// since a division such as 0.99 / 0.01 may land just under 99; Lots then has 99 + 1 = 100 points.
// The step must not be zero.
std::int32_t grid_size(const InputSpec& in) {
    return static_cast<std::int32_t>(std::floor((in.hi - in.lo) / in.step + 0.5)) + 1;
}

// Draws from its own stream, so the walk isn't affected by how many numbers are used here.
// Out-of-range counts are clamped, not rejected, and at least one optimised input stays live.
std::vector<InputSpec> make_inputs(const GenOptions& o) {
    Random rng(mix64(o.seed ^ 0x1A2B3C4Dull));
    int n = std::clamp(o.inputs, 1, 40);
    int dead = std::clamp(o.dead, 0, n - 1);

    std::vector<NamedInput> pool(kInputPool.begin(), kInputPool.end());
    // The whole pool is shuffled whatever n is, so with the same seed a larger input count keeps
    // the earlier names and adds more after them.
    for (std::size_t i = pool.size(); i > 1; --i) std::swap(pool[i - 1], pool[rng.below(i)]);

    std::vector<InputSpec> inputs;
    for (int i = 0; i < n; ++i) {
        InputSpec in;
        // The pool has 20 names; later inputs get made-up ones, so i = 20 becomes Filter1Period
        // and i = 39 becomes Filter20Period.
        if (i < static_cast<int>(pool.size())) {
            const NamedInput& p = pool[static_cast<std::size_t>(i)];
            in = {p.name, p.integer, p.lo, p.hi, p.step, p.decimals};
        } else {
            in = {"Filter" + std::to_string(i - static_cast<int>(pool.size()) + 1) + "Period",
                  true,
                  2,
                  60,
                  1,
                  0};
        }
        inputs.push_back(in);
    }
    // Dead inputs: a seeded choice among the optimised ones.
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    // The dead inputs are the first entries of this shuffle. With the same seed and input count,
    // raising dead therefore adds to the set without replacing earlier choices.
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
    for (int i = 0; i < dead; ++i)
        inputs[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])].dead = true;

    // Constants come last and use no random numbers, here or in the walk, so adding some leaves
    // the other inputs and the metrics as they were. A negative count adds none.
    for (int i = 0; i < std::max(o.constant, 0); ++i) {
        InputSpec in;
        if (i < static_cast<int>(kConstantPool.size())) {
            const NamedInput& p = kConstantPool[static_cast<std::size_t>(i)];
            in = {p.name, p.integer, p.lo, p.hi, p.step, p.decimals};
        } else {
            in = {"Fixed" + std::to_string(i + 1), true, 5, 5, 1, 0};
        }
        in.constant = true;
        inputs.push_back(in);
    }
    return inputs;
}

// Shape of the landscape over one live input: a bump at `centre` of `width`, with `weight`.
struct Bump {
    double centre, width, weight;
};

// Matches the full name exactly, including case.
bool dropped(const GenOptions& o, const std::string& name) {
    return std::find(o.drop_columns.begin(), o.drop_columns.end(), name) != o.drop_columns.end();
}

std::string title_of(const GenOptions& o) {
    return o.strategy + " " + o.symbol + "," + o.timeframe + " " + o.start + "-" + o.end;
}

}  // namespace

std::vector<std::string> Truth::dead_inputs() const {
    std::vector<std::string> out;
    for (const auto& in : inputs)
        if (in.dead) out.push_back(in.name);
    return out;
}

// Constants are excluded as well, since a value that doesn't vary can't explain a difference
// between passes.
std::vector<std::string> Truth::live_inputs() const {
    std::vector<std::string> out;
    for (const auto& in : inputs)
        if (!in.dead && !in.constant) out.push_back(in.name);
    return out;
}

std::vector<std::string> Truth::constant_inputs() const {
    std::vector<std::string> out;
    for (const auto& in : inputs)
        if (in.constant) out.push_back(in.name);
    return out;
}

// Dropping a name removes only its column. The input stays in t.inputs and still influences the
// metrics if it's live. An unknown name in drop_columns has no effect.
Truth describe(const GenOptions& o) {
    Truth t;
    t.inputs = make_inputs(o);
    std::vector<std::string> all = {
        "Pass",          "Result",          "Profit",       "Expected Payoff",
        "Profit Factor", "Recovery Factor", "Sharpe Ratio", "Custom",
        "Equity DD %",   "Trades"};
    if (o.win_rate) all.push_back("Win Rate");
    for (const auto& in : t.inputs) all.push_back(in.name);
    for (auto& name : all)
        if (!dropped(o, name)) t.columns.push_back(name);
    t.title = title_of(o);
    return t;
}

struct PassGenerator::State {
    GenOptions options;
    Truth truth;
    Random rng;
    std::vector<std::int32_t> sizes;  // grid points per input
    std::vector<Bump> bumps;          // per input; weight 0 for dead and constant inputs
    std::vector<std::size_t> live;    // indices of live inputs
    // Indices of the live inputs that drive trade count, risk and reward; -1 means there is none
    // and metrics uses a middle value.
    int trade_input = -1, risk_input = -1, reward_input = -1;

    // Genetic walk state: combinations as grid indices, width inputs each.
    std::size_t width = 0;
    // Combinations lie end to end: number k occupies elements k * width up to (k + 1) * width, and
    // its quality is population_q[k]. The recent and pool vectors use the same layout.
    std::vector<std::int32_t> population;
    std::vector<double> population_q;
    std::vector<std::int32_t> recent;
    // Counts every combination ever remembered, so it goes past kRecent; choose_combo caps it
    // before using it as a range.
    std::size_t recent_count = 0;
    std::vector<std::int32_t> pool;  // the fixed live combinations when `distinct` is set
    std::size_t pool_count = 0;
    std::vector<std::int32_t> combo;
    std::size_t produced = 0;

    // The steps depend on each other: sizes and live must be complete before the driving inputs
    // are picked and before build_pool runs.
    explicit State(const GenOptions& o)
        : options(o), truth(describe(o)), rng(mix64(o.seed ^ 0x5EEDull)) {
        width = truth.inputs.size();
        combo.assign(width, 0);
        Random shape(mix64(o.seed ^ 0xBEEFull));
        for (std::size_t i = 0; i < width; ++i) {
            const InputSpec& in = truth.inputs[i];
            sizes.push_back(grid_size(in));
            // Three numbers are drawn for every input, dead or not, so changing which inputs are
            // dead doesn't shift the bumps of the others. The braces guarantee left-to-right
            // evaluation and thus a fixed draw order.
            Bump b{shape.uniform(0.2, 0.8), shape.uniform(0.15, 0.45), shape.uniform(0.5, 1.5)};
            if (in.dead || in.constant || sizes.back() < 2)
                b.weight = 0;
            else
                live.push_back(i);
            bumps.push_back(b);
        }
        // The first match in column order wins. Only live inputs are searched, which keeps dead
        // ones from reaching the metrics through these indices.
        for (std::size_t i : live) {
            const std::string& n = truth.inputs[i].name;
            if (trade_input < 0 && (n.find("Period") != std::string::npos || n == "StopLoss"))
                trade_input = static_cast<int>(i);
            if (risk_input < 0 && (n == "Lots" || n == "RiskPercent"))
                risk_input = static_cast<int>(i);
            if (reward_input < 0 && (n == "TakeProfit" || n == "ATRMultiplier"))
                reward_input = static_cast<int>(i);
        }
        if (trade_input < 0 && !live.empty()) trade_input = static_cast<int>(live.front());
        if (o.distinct > 0) build_pool();
    }

    // Maps a grid index to 0..1, first point to 0 and last to 1. A single-point grid gives 0.5 and
    // avoids dividing by zero.
    double unit(std::size_t i, std::int32_t idx) const {
        return sizes[i] < 2 ? 0.5 : static_cast<double>(idx) / (sizes[i] - 1);
    }
    double value(std::size_t i, std::int32_t idx) const {
        const InputSpec& in = truth.inputs[i];
        return quantize(in.lo + in.step * idx, in.decimals);
    }

    // Landscape quality in [0, 1] of the live part of a combination, before noise.
    double quality(const std::int32_t* c) const {
        // Takes the weighted average of one Gaussian bump per live input. An input one width from
        // its centre contributes exp(-0.5), about 0.61 of its weight.
        double num = 0, den = 0;
        for (std::size_t i : live) {
            const Bump& b = bumps[i];
            double z = (unit(i, c[i]) - b.centre) / b.width;
            num += b.weight * std::exp(-0.5 * z * z);
            den += b.weight;
        }
        if (den == 0) return 0.5;
        double q = num / den;
        q *= q;                  // most of the grid is mediocre, the good region is small
        if (live.size() >= 2) {  // a mild interaction between the first two live inputs
            double a = unit(live[0], c[live[0]]), b = unit(live[1], c[live[1]]);
            q += 0.08 * std::sin(3.0 * a) * std::cos(2.5 * b) - 0.04;
        }
        return std::clamp(q, 0.0, 1.0);
    }

    // The noise stream of a combination depends on its live inputs only.
    std::uint64_t live_key(const std::int32_t* c) const {
        // Chaining the hash makes both the index and its position among the live inputs count.
        // Dead inputs are left out, so copies that differ only in those get the same noise.
        std::uint64_t h = mix64(options.seed ^ 0xC0FFEEull);
        for (std::size_t i : live)
            h = mix64(h ^ static_cast<std::uint64_t>(c[i] + 1) * 0x100000001B3ull);
        return h;
    }

    // Uses double because the product over many inputs can exceed 64 bits. With no live inputs it
    // is 1.
    double grid_points() const {
        double g = 1;
        for (std::size_t i : live) g *= sizes[i];
        return g;
    }

    void random_combo(std::int32_t* c) {
        for (std::size_t i = 0; i < width; ++i)
            c[i] = truth.inputs[i].constant
                       ? 0
                       : static_cast<std::int32_t>(rng.below(static_cast<std::uint64_t>(sizes[i])));
    }
    // Leaves the live indices alone, so the metrics stay the same. A redraw may happen to return
    // the old value.
    void redraw_dead(std::int32_t* c) {
        for (std::size_t i = 0; i < width; ++i)
            if (truth.inputs[i].dead)
                c[i] = static_cast<std::int32_t>(rng.below(static_cast<std::uint64_t>(sizes[i])));
    }

    // Fills pool with live combinations that are all different. Up to four times the wanted
    // number, the grid is listed in full; beyond that, random draws are cheap because fewer than
    // one in four repeats an earlier pick. With distinct = 1000, a grid of 4000 points is listed
    // and one of 5000 is sampled.
    void build_pool() {
        std::size_t want = options.distinct;
        double g = grid_points();
        if (g < static_cast<double>(want)) want = static_cast<std::size_t>(g);
        std::vector<std::int32_t> c(width, 0);
        if (g <= 4.0 * static_cast<double>(want)) {
            // Small grid: enumerate every live combination, shuffle, keep `want` of them.
            std::vector<std::int32_t> all;
            std::size_t total = static_cast<std::size_t>(g);
            for (std::size_t k = 0; k < total; ++k) {
                // Reads k as a number with one digit per live input. With sizes 3 and 4, k = 7
                // gives 7 % 3 = 1, then 2 % 4 = 2, so each k yields a different combination.
                std::size_t rest = k;
                for (std::size_t i : live) {
                    c[i] = static_cast<std::int32_t>(rest % static_cast<std::size_t>(sizes[i]));
                    rest /= static_cast<std::size_t>(sizes[i]);
                }
                all.insert(all.end(), c.begin(), c.end());
            }
            for (std::size_t i = total; i > 1; --i) {
                std::size_t j = rng.below(i);
                std::swap_ranges(all.begin() + static_cast<std::ptrdiff_t>((i - 1) * width),
                                 all.begin() + static_cast<std::ptrdiff_t>(i * width),
                                 all.begin() + static_cast<std::ptrdiff_t>(j * width));
            }
            all.resize(want * width);
            pool = std::move(all);
        } else {
            // Keys cover live inputs only, so a draw that differs just in dead inputs counts as a
            // repeat. A hash collision would merely discard a usable draw, never admit a
            // duplicate.
            std::unordered_set<std::uint64_t> seen;
            while (pool.size() < want * width) {
                random_combo(c.data());
                std::uint64_t key = 0x84222325ull;
                for (std::size_t i : live) key = mix64(key ^ static_cast<std::uint64_t>(c[i]));
                if (seen.insert(key).second) pool.insert(pool.end(), c.begin(), c.end());
            }
        }
        pool_count = want;
    }

    // Updates both memories. The recent list grows to kRecent entries and then overwrites the
    // oldest: at recent_count 2048 the slot is 0 again. The count must be raised only after the
    // slot is computed.
    void remember(const std::int32_t* c, double q) {
        if (recent.size() < kRecent * width)
            recent.insert(recent.end(), c, c + width);
        else
            std::copy(
                c, c + width,
                recent.begin() + static_cast<std::ptrdiff_t>((recent_count % kRecent) * width));
        ++recent_count;
        // The first kPopulation combinations enter whatever their quality. After that, a newcomer
        // must be strictly better than the worst member to replace it.
        if (population_q.size() < kPopulation) {
            population.insert(population.end(), c, c + width);
            population_q.push_back(q);
            return;
        }
        auto worst = std::min_element(population_q.begin(), population_q.end());
        if (q > *worst) {
            std::size_t k = static_cast<std::size_t>(worst - population_q.begin());
            std::copy(c, c + width, population.begin() + static_cast<std::ptrdiff_t>(k * width));
            *worst = q;
        }
    }

    void choose_combo() {
        std::int32_t* c = combo.data();
        if (pool_count > 0) {
            // The first pool_count passes take the pool in order, which guarantees each
            // combination appears once; later passes pick at random.
            std::size_t k = produced < pool_count ? produced : rng.below(pool_count);
            std::copy(pool.begin() + static_cast<std::ptrdiff_t>(k * width),
                      pool.begin() + static_cast<std::ptrdiff_t>((k + 1) * width), c);
            redraw_dead(c);
            return;
        }
        std::size_t stored = std::min(recent_count, kRecent);
        // One draw decides both kinds of repeat. With the default shares, r below 0.10 is an exact
        // revisit, 0.10 up to 0.20 is a copy with fresh dead inputs, and the rest is a new search
        // step.
        double r = rng.uniform();
        if (stored > 0 && r < options.revisit + options.dead_copy) {
            std::size_t k = rng.below(stored);
            std::copy(recent.begin() + static_cast<std::ptrdiff_t>(k * width),
                      recent.begin() + static_cast<std::ptrdiff_t>((k + 1) * width), c);
            if (r >= options.revisit) redraw_dead(c);
            return;
        }
        // Breeding waits until the population is full. Even then a fifth of these steps stay
        // random, so the walk keeps exploring beyond its elites.
        if (population_q.size() < kPopulation || rng.uniform() < 0.2) {
            random_combo(c);
            return;
        }
        // Tournament of two elites, then mutate the winner a few grid steps.
        std::size_t a = rng.below(population_q.size()), b = rng.below(population_q.size());
        std::size_t parent = population_q[a] >= population_q[b] ? a : b;
        std::copy(population.begin() + static_cast<std::ptrdiff_t>(parent * width),
                  population.begin() + static_cast<std::ptrdiff_t>((parent + 1) * width), c);
        bool changed = false;
        for (std::size_t i = 0; i < width; ++i) {
            if (truth.inputs[i].constant || sizes[i] < 2 || rng.uniform() >= 0.35) continue;
            // The spread is 8% of the grid but at least one step: 8 steps for 100 points, 1 step
            // for 11. A shift that rounds to zero becomes one step either way.
            int shift =
                static_cast<int>(std::lround(rng.normal() * std::max(1.0, 0.08 * sizes[i])));
            if (shift == 0) shift = rng.uniform() < 0.5 ? -1 : 1;
            c[i] = std::clamp(c[i] + shift, 0, sizes[i] - 1);
            changed = true;
        }
        // With few inputs it's common that none was picked for mutation (65% of the time with
        // one), and a fresh random point then replaces the plain copy of the parent.
        if (!changed) random_combo(c);
    }

    // Uses only live inputs, so equal live values give equal metrics. Traced with q = 0.5, all
    // noise at 0 and middle or default drivers: profit factor 1.55, 200 trades, gross loss 5000,
    // net 2750 and drawdown 16%.
    void metrics(Pass& p) {
        const std::int32_t* c = combo.data();
        double q = quality(c);
        Random noise(live_key(c));
        // The six values are drawn in a fixed order, each tied to one metric; a new one belongs at
        // the end so the existing metrics keep theirs.
        double e1 = noise.normal(), e2 = noise.normal(), e3 = noise.normal(), e4 = noise.normal(),
               e5 = noise.normal(), e6 = noise.normal();
        double pf = std::clamp(0.6 + 1.9 * q + 0.12 * e1, 0.35, 3.2);
        double t_trade =
            trade_input >= 0 ? unit(static_cast<std::size_t>(trade_input), c[trade_input]) : 0.5;
        // Falls exponentially as the driving input grows: without noise about 1589 trades at its
        // low end, 200 in the middle and 25 at the top. The floor of 20 also keeps the division by
        // trades valid.
        double trades = std::clamp(
            std::round(20.0 * std::exp(std::log(100.0) * (0.95 - 0.9 * t_trade) + 0.15 * e2)), 20.0,
            2000.0);
        double risk = risk_input >= 0
                          ? 0.4 + 1.6 * unit(static_cast<std::size_t>(risk_input), c[risk_input])
                          : 1.0;
        double gross_loss = trades * 25.0 * risk * std::exp(0.1 * e3);
        double net = (pf - 1.0) * gross_loss;
        double dd = std::clamp(2.0 + 28.0 * (1.0 - q) * std::pow(risk, 0.7) + 3.0 * std::fabs(e4),
                               2.0, 40.0);
        // The drawdown is taken against the deposit plus half of any profit. As dd is at least 2%,
        // this is at least 200, so the recovery factor never divides by zero.
        double dd_money = dd / 100.0 * (kDeposit + std::max(net, 0.0) * 0.5);
        double reward = reward_input >= 0 ? 0.8 + 1.2 * unit(static_cast<std::size_t>(reward_input),
                                                             c[reward_input])
                                          : 1.2;

        p.profit = quantize(net, 2);
        // Built from the rounded profit, so the written result matches deposit plus written
        // profit. The ratios below use the unrounded net.
        p.result = quantize(kDeposit + p.profit, 2);
        p.trades = trades;
        p.expected_payoff = quantize(net / trades, 6);
        p.profit_factor = quantize(pf, 6);
        p.recovery_factor = quantize(net / dd_money, 6);
        p.sharpe = quantize(std::clamp(2.0 * (pf - 1.0) + 0.15 * e5, -3.0, 4.5), 6);
        p.custom = 0;
        p.equity_dd = quantize(dd, 4);
        // Solves profit factor = w * reward / (1 - w) for the win share w. A factor of 1.55 with
        // reward 1.2 gives 1.55 / 2.75, or 56.36%.
        p.win_rate = quantize(std::clamp(100.0 * pf / (pf + reward) + 1.5 * e6, 5.0, 95.0), 2);
    }

    // choose_combo needs produced as a zero-based index, so it is raised last, while pass numbers
    // start at 1. remember gets the quality without noise, so luck in the metrics doesn't steer
    // the breeding. Once all passes are done, p is left untouched.
    bool next(Pass& p) {
        if (produced >= options.passes) return false;
        choose_combo();
        metrics(p);
        p.pass = produced + 1;
        p.inputs.resize(width);
        for (std::size_t i = 0; i < width; ++i) p.inputs[i] = value(i, combo[i]);
        remember(combo.data(), quality(combo.data()));
        ++produced;
        return true;
    }
};

PassGenerator::PassGenerator(const GenOptions& options)
    : state_(std::make_unique<State>(options)) {}
// Defined here because destroying the unique_ptr needs the complete State type, which the header
// only declares.
PassGenerator::~PassGenerator() = default;
// The reference points into the generator's state and is valid only as long as the generator
// lives.
const Truth& PassGenerator::truth() const {
    return state_->truth;
}
bool PassGenerator::next(Pass& out) {
    return state_->next(out);
}

}  // namespace hv::gen
