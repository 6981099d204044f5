/*
 * Groups the distinct results by k-means over their mapped metrics and settles which group the
 * recommendation draws on. build_profiles clusters only the representatives, spreads each label to
 * the passes sharing that result, takes medians per group and hands the rows to choose_profile.
 * That function gates, compares and ranks them and leaves its choice in the context, from which
 * build_profiles then takes the winning passes. Cluster numbers index the label and member arrays
 * throughout; rank exists only in the final order of ctx.profiles.
 */
#include "evaluate/profiles.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "evaluate/evaluate.hpp"
#include "landscape/signatures.hpp"
#include "ml/kmeans.hpp"
#include "core/parallel.hpp"
#include "ml/scaler.hpp"
#include "ml/stats.hpp"

namespace hv::evaluate {

namespace {

constexpr int MAX_PROFILES = 5;
constexpr int MIN_PROFILES = 2;
constexpr long long DISTINCT_PER_PROFILE = 12;
// Below this many passes the medians are taken faster than threads start.
constexpr std::size_t PARALLEL_PASSES = 1 << 16;

bool fits_limit(const Profile& p) { return p.fit == "fits" || p.fit == "tight"; }

// Among `rows` (profile-number order) for which `take` holds, the one with the highest
// composite; a later row must be strictly higher. -1 when none qualifies.
template <class Pred>
int best_by_composite(const std::vector<Profile>& rows, Pred take) {
    int best = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!take(rows[i])) continue;
        if (best < 0 || rows[i].composite > rows[best].composite) best = static_cast<int>(i);
    }
    return best;
}

// One row per representative, in the order of `reps`, so label r of the clustering belongs to
// representative r; unmapped metrics get no column.
ml::Matrix feature_matrix(const MetricsTable& m, const std::vector<std::size_t>& reps) {
    std::vector<const std::vector<double>*> cols;
    for (int j = 0; j < N_METRICS; ++j)
        if (m.mapped[j]) cols.push_back(&m.columns[j]);
    ml::Matrix x{reps.size(), cols.size(), {}};
    x.data.reserve(reps.size() * cols.size());
    for (std::size_t r : reps)
        for (const std::vector<double>* col : cols) x.data.push_back((*col)[r]);
    return x;
}

}  // namespace

// Integer division drops the remainder: 47 distinct results give 3, 11 give 0 and are raised to 2,
// 100 give 8 and are cut to 5.
int profile_count(long long n_distinct) {
    return static_cast<int>(std::max<long long>(
        MIN_PROFILES, std::min<long long>(MAX_PROFILES, n_distinct / DISTINCT_PER_PROFILE)));
}

long long min_profile_size(long long n_distinct) { return std::max<long long>(5, n_distinct / 20); }

// With a max loss of 10, a median of 10 exceeds, 8 is tight and 6 fits.
std::string firm_fit(std::optional<double> median_dd, std::optional<double> max_loss) {
    if (!median_dd || !max_loss) return "n/a";
    if (*median_dd >= *max_loss) return "exceeds";
    if (*median_dd > TIGHT_SHARE * *max_loss) return "tight";
    return "fits";
}

void choose_profile(Context& ctx, std::vector<Profile> rows) {
    const long long min_size = min_profile_size(ctx.n_distinct);
    const bool trades_mapped = ctx.metrics.has(Metric::trades);
    for (Profile& p : rows) {
        bool large_enough = p.distinct >= min_size;
        // Unmapped trades waive this test, but a mapped column without a median fails it.
        bool enough_trades = !trades_mapped || (p.trades && *p.trades >= MIN_PROFILE_TRADES);
        p.eligible = large_enough && enough_trades;
        p.fit = firm_fit(p.dd, ctx.firm_max_loss);
    }
    ctx.robust = std::any_of(rows.begin(), rows.end(), [](const Profile& p) { return p.eligible; });
    // When no profile is eligible the gate is lifted and every row competes, so `highest` is found
    // as long as `rows` is not empty, which the indexing below relies on.
    auto is_candidate = [&](const Profile& p) { return !ctx.robust || p.eligible; };

    int highest = best_by_composite(rows, is_candidate);
    int best_fitting =
        best_by_composite(rows, [&](const Profile& p) { return is_candidate(p) && fits_limit(p); });
    ctx.candidate_fits = best_fitting >= 0;
    // A limit can put a lower score first: with composites 0.8 (exceeds) and 0.6 (tight), the
    // second is chosen and the first becomes `alt`.
    int chosen = (ctx.firm_max_loss && best_fitting >= 0) ? best_fitting : highest;

    ctx.highest_id = rows[highest].id;
    ctx.chosen_id = rows[chosen].id;
    for (Profile& p : rows) {
        p.selected = p.id == ctx.chosen_id;
        p.alt = p.id == ctx.highest_id && ctx.highest_id != ctx.chosen_id;
    }
    // Sorting waits until the ids are recorded, because afterwards a row's index is no longer its
    // id. Equal composites keep profile-number order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Profile& a, const Profile& b) { return a.composite > b.composite; });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].rank = static_cast<int>(i) + 1;
    ctx.profiles = std::move(rows);
}

void build_profiles(Context& ctx) {
    if (ctx.representatives.size() < 2)
        throw ExportProblem(
            "Every pass in this export has the same result, so no performance profiles can be "
            "formed. Export an optimization whose passes produced at least two different "
            "results.");

    // Scaling keeps a metric with large numbers, such as net profit, from dominating the
    // distances.
    ctx.standardised = ml::standard_scale(feature_matrix(ctx.metrics, ctx.representatives));
    ctx.k = profile_count(ctx.n_distinct);
    ml::KMeansOptions options;
    options.n_clusters = ctx.k;
    options.n_init = 10;
    options.max_iter = 300;
    options.tol = 1e-4;
    options.random_state = 42;
    ctx.rep_labels = ml::kmeans(ctx.standardised, options).labels;

    // Every pass's profile, and each profile's passes in ascending order, by blocks of passes
    // side by side: each block labels its passes and counts them per profile, then writes them
    // after the earlier blocks' passes of the same profile.
    const std::size_t n = ctx.pass_rep.size();
    const auto k = static_cast<std::size_t>(ctx.k);
    const unsigned threads = n >= PARALLEL_PASSES ? 0 : 1;
    constexpr std::size_t BLOCK = std::size_t{1} << 16;
    const std::size_t blocks = (n + BLOCK - 1) / BLOCK;
    ctx.pass_labels.resize(n);
    std::vector<std::size_t> at(blocks * k, 0);
    core::parallel_for(blocks, threads, [&](std::size_t b) {
        for (std::size_t i = b * BLOCK; i < std::min(n, (b + 1) * BLOCK); ++i) {
            const int label = ctx.rep_labels[ctx.pass_rep[i]];
            ctx.pass_labels[i] = label;
            ++at[b * k + static_cast<std::size_t>(label)];
        }
    });
    std::vector<std::vector<std::size_t>> members(k);
    for (std::size_t id = 0; id < k; ++id) {
        std::size_t sum = 0;
        // Turns the counts into start offsets: `exchange` stores the running sum and returns the
        // old count. Counts of 3, 2 and 4 in three blocks become starts 0, 3 and 5, with a size of
        // 9.
        for (std::size_t b = 0; b < blocks; ++b) sum += std::exchange(at[b * k + id], sum);
        members[id].resize(sum);
    }
    core::parallel_for(blocks, threads, [&](std::size_t b) {
        for (std::size_t i = b * BLOCK; i < std::min(n, (b + 1) * BLOCK); ++i) {
            const auto label = static_cast<std::size_t>(ctx.pass_labels[i]);
            // Each block advances its own offsets through slots no other block writes, so no lock
            // is needed and the positions come out ascending whichever block finishes first.
            members[label][at[b * k + label]++] = i;
        }
    });

    // Every median is its own work: the medians of all profiles are taken side by side, the
    // largest profile's spread over the threads like the rest.
    const std::vector<double>* columns[] = {
        &ctx.composite, &ctx.metrics.col(Metric::profit_factor), &ctx.metrics.col(Metric::drawdown),
        &ctx.metrics.col(Metric::trades), &ctx.metrics.col(Metric::net_profit)};
    const bool mapped[] = {true, ctx.metrics.has(Metric::profit_factor), ctx.metrics.has(Metric::drawdown),
                           ctx.metrics.has(Metric::trades), ctx.metrics.has(Metric::net_profit)};
    constexpr std::size_t n_columns = std::size(columns);
    std::vector<std::optional<double>> medians(static_cast<std::size_t>(ctx.k) * n_columns);
    // Task t covers one profile and one column: with five columns, t = 7 is profile 1, column 2,
    // the drawdown. Skipped tasks leave their median absent.
    core::parallel_for(medians.size(), n >= PARALLEL_PASSES ? 0 : 1, [&](std::size_t t) {
        const std::vector<std::size_t>& pos = members[t / n_columns];
        const std::size_t c = t % n_columns;
        if (!mapped[c] || pos.empty()) return;
        medians[t] = ml::median(ml::take_rows(*columns[c], pos));
    });
    std::vector<Profile> rows(ctx.k);
    for (std::size_t slot = 0; slot < rows.size(); ++slot) {
        const int id = static_cast<int>(slot);
        Profile& p = rows[slot];
        const std::optional<double>* m = &medians[slot * n_columns];
        p.id = id;
        p.passes = static_cast<long long>(members[slot].size());
        // Counts representatives, not passes, so repeated results cannot lift a profile over the
        // size gate.
        p.distinct = std::count(ctx.rep_labels.begin(), ctx.rep_labels.end(), id);
        p.composite = m[0].value_or(0.0);
        p.pf = m[1];
        p.dd = m[2];
        p.trades = m[3];
        p.profit = m[4];
    }
    choose_profile(ctx, std::move(rows));

    // Indexed by cluster number, not by rank, and only valid once choose_profile has set it.
    ctx.winning_positions = std::move(members[ctx.chosen_id]);
    ctx.winning_size = static_cast<long long>(ctx.winning_positions.size());
    ctx.winning_distinct = ctx.chosen().distinct;
}

}  // namespace hv::evaluate
