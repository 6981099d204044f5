/*
 * Ranks each weighted metric over the distinct results only, averages the ranks by weight and
 * copies each result's score back to the passes that share it. The signature overload checks its
 * lengths, derives the distinct results and hands over to the other, which does the scoring. Both
 * throw on mismatched row counts before any metric value is read.
 */
#include "landscape/composite.hpp"

#include <stdexcept>

#include "landscape/signatures.hpp"
#include "core/parallel.hpp"
#include "ml/stats.hpp"

namespace hv::landscape {

namespace {

struct WeightedColumn {
    std::span<const double> values;
    double weight = 1.0;
    bool negate = false;
};

}  // namespace

std::vector<double> normalised_composite(const MetricColumns& work, std::span<const Signature> sig) {
    check_shape(work, work.rows(), "normalised_composite");
    if (sig.size() != work.rows())
        throw std::invalid_argument("normalised_composite: signatures and metrics differ in rows");
    return normalised_composite(work, distinct_results(sig));
}

std::vector<double> normalised_composite(const MetricColumns& work, const DistinctResults& distinct) {
    const std::size_t n = work.rows();
    check_shape(work, n, "normalised_composite");
    if (distinct.index.size() != n)
        throw std::invalid_argument("normalised_composite: distinct results and metrics differ in rows");

    std::vector<WeightedColumn> parts;
    for (const auto& [key, weight] : W) {
        std::ptrdiff_t j = work.find(key);
        if (j >= 0) parts.push_back({work.columns[static_cast<std::size_t>(j)], weight, key == "drawdown"});
    }
    if (parts.empty()) {
        std::ptrdiff_t j = work.find("net_profit");
        if (j < 0) return std::vector<double>(n, 0.0);
        parts.push_back({work.columns[static_cast<std::size_t>(j)], 1.0, false});
    }

    // Only the representatives are ranked: a result reached many times weighs as one.
    const std::size_t reps = distinct.count();
    std::vector<std::vector<double>> ranks(parts.size());
    core::parallel_for(parts.size(), 0, [&](std::size_t m) {
        std::vector<double> values(reps);
        for (std::size_t r = 0; r < reps; ++r) {
            double v = parts[m].values[distinct.representatives[r]];
            // Negating reverses the order: drawdowns 5 and 10 are ranked as -5 and -10, so the 5
            // gets the higher rank.
            values[r] = parts[m].negate ? -v : v;
        }
        // Each task writes only its own ranks[m], so the parallel loop needs no lock.
        ranks[m] = ml::percentile_rank(values);
    });

    // Dividing by the weights present keeps a partial table on the same scale: with only
    // profit_factor at rank 1.0 and drawdown at rank 0.5, the score is (0.30 + 0.10) / 0.50 = 0.8.
    double weight_sum = 0.0;
    for (const auto& part : parts) weight_sum += part.weight;
    std::vector<double> rep_score(reps, 0.0);
    for (std::size_t m = 0; m < parts.size(); ++m)
        for (std::size_t r = 0; r < reps; ++r) rep_score[r] += parts[m].weight * ranks[m][r];
    for (double& s : rep_score) s /= weight_sum;

    std::vector<double> composite(n);
    for (std::size_t i = 0; i < n; ++i) composite[i] = rep_score[distinct.index[i]];
    return composite;
}

}  // namespace hv::landscape
