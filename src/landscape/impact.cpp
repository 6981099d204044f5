#include "landscape/impact.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "landscape/first_rows.hpp"
#include "landscape/key_index.hpp"
#include "ml/forest.hpp"
#include "core/parallel.hpp"
#include "ml/matrix.hpp"
#include "ml/permutation.hpp"
#include "ml/rng.hpp"

namespace hv::landscape {

namespace {

constexpr std::size_t MIN_ROWS = 30;
constexpr std::size_t MAX_FIT_ROWS = 6000;
constexpr std::size_t MAX_BOOTSTRAP_ROWS = 3000;
constexpr std::size_t MAX_EVAL_ROWS = 1500;
constexpr int N_TREES = 90;
constexpr int MIN_LEAF = 3;
constexpr double FEATURE_FRACTION = 0.6;
constexpr int N_REPEATS = 3;

constexpr std::uint64_t KEY_START = 0x452821e638d01377ULL;
constexpr std::uint64_t INCOMPLETE = 0;  // a row with a missing input; no key of a complete row is tested against it
constexpr std::size_t ROWS_PER_TASK = 1 << 16;

// Per row, whether every input is present, and the key of its combination of input values.
struct RowKeys {
    std::vector<std::uint64_t> key;
    std::vector<std::uint8_t> complete;
};

RowKeys row_keys(const InputColumns& inputs, unsigned threads) {
    const std::size_t n = inputs.rows();
    RowKeys k{std::vector<std::uint64_t>(n), std::vector<std::uint8_t>(n)};
    core::parallel_for((n + ROWS_PER_TASK - 1) / ROWS_PER_TASK, threads, [&](std::size_t t) {
        const std::size_t lo = t * ROWS_PER_TASK, hi = std::min(n, lo + ROWS_PER_TASK);
        // Column after column, so that the rows' hash chains run side by side; an incomplete
        // row's chain is dropped at the end.
        std::uint64_t* const key = k.key.data();
        std::uint8_t* const complete = k.complete.data();
        for (std::size_t i = lo; i < hi; ++i) {
            key[i] = KEY_START;
            complete[i] = 1;
        }
        for (std::size_t j = 0; j < inputs.width(); ++j) {
            const double* const col = inputs.columns[j].data();
            for (std::size_t i = lo; i < hi; ++i) {
                complete[i] &= static_cast<std::uint8_t>(std::isfinite(col[i]));
                key[i] = ml::mix64(key[i] ^ detail::value_key(col[i]));
            }
        }
        for (std::size_t i = lo; i < hi; ++i)
            if (!complete[i]) key[i] = INCOMPLETE;
    });
    return k;
}

// Rows with every input and the target present, keeping only the first row of each
// combination of input values.
std::vector<std::size_t> usable_rows(const RowKeys& keys, std::span<const double> target,
                                     unsigned threads) {
    const std::size_t n = keys.key.size();
    std::vector<std::size_t> rows;
    // Every row present (the common case): the keys are searched as they are.
    bool all_present = true;
    for (std::size_t i = 0; i < n; ++i) all_present &= keys.complete[i] != 0 && std::isfinite(target[i]);
    if (all_present) {
        const std::vector<std::uint32_t> first = detail::first_rows(keys.key, threads);
        for (std::size_t i = 0; i < n; ++i)
            if (first[i] == i) rows.push_back(i);
        return rows;
    }
    std::vector<std::size_t> present;
    std::vector<std::uint64_t> present_keys;
    for (std::size_t i = 0; i < n; ++i) {
        // A non-finite target cannot be regressed on; it counts as missing.
        if (!keys.complete[i] || !std::isfinite(target[i])) continue;
        present.push_back(i);
        present_keys.push_back(keys.key[i]);
    }
    const std::vector<std::uint32_t> first = detail::first_rows(present_keys, threads);
    for (std::size_t j = 0; j < present.size(); ++j)
        if (first[j] == j) rows.push_back(present[j]);
    return rows;
}

// Whether two targets are present at the same rows (and so share their usable rows).
bool same_presence(std::span<const double> a, std::span<const double> b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::isfinite(a[i]) != std::isfinite(b[i])) return false;
    return true;
}

ml::Matrix gather(const InputColumns& inputs, std::span<const std::size_t> rows) {
    ml::Matrix x = ml::Matrix::zeros(rows.size(), inputs.width());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t j = 0; j < inputs.width(); ++j) x(r, j) = inputs.columns[j][rows[r]];
    return x;
}

// Shares in percent from the importances: negative and dead ones count 0.
std::vector<double> shares_of(const std::vector<double>& importances, const std::vector<bool>& is_dead) {
    const std::size_t m = importances.size();
    std::vector<double> importance(m);
    double total = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        const double v = importances[j];
        importance[j] = (is_dead[j] || !(v > 0.0)) ? 0.0 : v;
        total += importance[j];
    }
    std::vector<double> share(m, 0.0);
    if (total > 0.0)
        for (std::size_t j = 0; j < m; ++j) share[j] = 100.0 * importance[j] / total;
    return share;
}

// The shares of the targets `members`, all present at `rows`. The same rows are drawn for each of
// them, so their forests are fitted together, sharing each tree's sample.
std::vector<std::vector<double>> impacts_of(const InputColumns& inputs,
                                            std::span<const std::span<const double>> targets,
                                            std::span<const std::size_t> members, std::vector<std::size_t> rows,
                                            const std::vector<bool>& is_dead, const ImpactOptions& options) {
    const std::size_t m = inputs.width();
    if (rows.size() < MIN_ROWS) {
        std::vector<double> even(m);
        for (std::size_t j = 0; j < m; ++j) even[j] = is_dead[j] ? 0.0 : 100.0 / static_cast<double>(m);
        return std::vector<std::vector<double>>(members.size(), even);
    }

    ml::Rng rng(options.seed);
    if (rows.size() > MAX_FIT_ROWS) {
        std::vector<std::size_t> drawn = rng.sample_without_replacement(rows.size(), MAX_FIT_ROWS);
        for (std::size_t& d : drawn) d = rows[d];
        rows = std::move(drawn);
    }
    const ml::Matrix x = gather(inputs, rows);
    std::vector<std::vector<double>> y(members.size(), std::vector<double>(rows.size()));
    std::vector<std::span<const double>> ys;
    for (std::size_t k = 0; k < members.size(); ++k) {
        for (std::size_t r = 0; r < rows.size(); ++r) y[k][r] = targets[members[k]][rows[r]];
        ys.emplace_back(y[k]);
    }

    ml::ForestOptions forest_options;
    forest_options.n_estimators = N_TREES;
    forest_options.min_samples_leaf = MIN_LEAF;
    forest_options.max_features = FEATURE_FRACTION;
    forest_options.max_samples = std::min(rows.size(), MAX_BOOTSTRAP_ROWS);
    forest_options.bootstrap = true;
    forest_options.random_state = options.seed;
    forest_options.threads = options.threads;
    const std::vector<ml::Forest> forests = ml::fit_forests(x, ys, forest_options);

    // The evaluation sample continues the same generator.
    const std::vector<std::size_t> eval =
        rng.sample_without_replacement(rows.size(), std::min(rows.size(), MAX_EVAL_ROWS));
    const ml::Matrix x_eval = ml::take_rows(x, eval);

    // The targets' importances are measured side by side, the processors shared between them.
    const unsigned threads = core::resolve_threads(options.threads);
    ml::PermutationOptions perm_options;
    perm_options.n_repeats = N_REPEATS;
    perm_options.random_state = options.seed;
    perm_options.threads = std::max(1u, threads / static_cast<unsigned>(members.size()));
    std::vector<std::vector<double>> out(members.size());
    core::parallel_for(members.size(), threads, [&](std::size_t k) {
        std::vector<double> y_eval(eval.size());
        for (std::size_t r = 0; r < eval.size(); ++r) y_eval[r] = y[k][eval[r]];
        const ml::PermutationResult perm = ml::permutation_importance(forests[k], x_eval, y_eval, perm_options);
        out[k] = shares_of(perm.importances_mean, is_dead);
    });
    return out;
}

}  // namespace

std::vector<std::vector<double>> input_impacts(const InputColumns& inputs,
                                               std::span<const std::span<const double>> targets,
                                               const std::vector<std::string>& dead,
                                               const ImpactOptions& options) {
    const std::size_t m = inputs.width();
    std::vector<std::vector<double>> out(targets.size());
    if (m == 0 || targets.empty()) return out;
    check_shape(inputs, inputs.rows(), "input_impact");
    for (const auto& target : targets)
        if (target.size() != inputs.rows())
            throw std::invalid_argument("input_impact: target and inputs differ in rows");

    std::vector<bool> is_dead(m);
    for (std::size_t j = 0; j < m; ++j)
        is_dead[j] = std::find(dead.begin(), dead.end(), inputs.names[j]) != dead.end();

    const RowKeys keys = row_keys(inputs, options.threads);
    // Targets present at the same rows share their usable rows, and their forests.
    std::vector<std::vector<std::size_t>> members;
    std::vector<std::vector<std::size_t>> rows;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        std::size_t g = 0;
        while (g < members.size() && !same_presence(targets[members[g][0]], targets[t])) ++g;
        if (g == members.size()) {
            members.emplace_back();
            rows.push_back(usable_rows(keys, targets[t], options.threads));
        }
        members[g].push_back(t);
    }
    // The groups grow side by side, the processors shared between them; no share depends on how
    // many there are.
    const unsigned threads = core::resolve_threads(options.threads);
    ImpactOptions each = options;
    each.threads = std::max(1u, threads / static_cast<unsigned>(members.size()));
    core::parallel_for(members.size(), threads, [&](std::size_t g) {
        std::vector<std::vector<double>> shares =
            impacts_of(inputs, targets, members[g], std::move(rows[g]), is_dead, each);
        for (std::size_t k = 0; k < members[g].size(); ++k) out[members[g][k]] = std::move(shares[k]);
    });
    return out;
}

std::vector<double> input_impact(const InputColumns& inputs, std::span<const double> target,
                                 const std::vector<std::string>& dead,
                                 const ImpactOptions& options) {
    const std::span<const double> targets[1] = {target};
    std::vector<std::vector<double>> out = input_impacts(inputs, targets, dead, options);
    return out.empty() ? std::vector<double>{} : std::move(out[0]);
}

std::string impact_label(double share, bool is_dead) {
    if (is_dead) return "No effect";
    if (share >= IMPACT_HIGH) return "High";
    if (share >= IMPACT_MED) return "Medium";
    return "Low";
}

}  // namespace hv::landscape
