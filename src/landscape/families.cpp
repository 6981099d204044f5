#include "landscape/families.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "ml/kmeans.hpp"
#include "ml/rng.hpp"
#include "ml/silhouette.hpp"

namespace hv::landscape {

namespace {

constexpr std::size_t MIN_ROWS = 20;
constexpr double NO_SPREAD = 1e-8;
constexpr std::size_t MAX_SILHOUETTE_ROWS = 2000;
constexpr int MIN_K = 2;
constexpr int MAX_K = 4;
constexpr int N_INIT = 5;

// The columns' population deviations, added in column order. Each column's sums run over the
// rows in order, as the deviation of the column alone takes them, but all columns are summed
// side by side: one pass over the rows for the means and one for the squares, instead of a
// pass over the whole matrix for every column.
double summed_spread(const ml::Matrix& z) {
    const std::size_t n = z.rows, cols = z.cols;
    std::vector<double> mean(cols, 0.0), squares(cols, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        const double* row = &z.data[r * cols];
        for (std::size_t c = 0; c < cols; ++c) mean[c] += row[c];
    }
    for (double& m : mean) m /= static_cast<double>(n);
    for (std::size_t r = 0; r < n; ++r) {
        const double* row = &z.data[r * cols];
        for (std::size_t c = 0; c < cols; ++c) squares[c] += (row[c] - mean[c]) * (row[c] - mean[c]);
    }
    double sum = 0.0;
    for (double ss : squares) sum += std::sqrt(ss / static_cast<double>(n));
    return sum;
}

}  // namespace

int best_family_count(const std::vector<std::optional<double>>& silhouettes_k2_to_k4) {
    int best_k = 1;
    double best = FAMILY_SILHOUETTE_BAR;
    for (std::size_t i = 0; i < silhouettes_k2_to_k4.size(); ++i) {
        const auto& s = silhouettes_k2_to_k4[i];
        if (s && *s > best) {
            best = *s;
            best_k = MIN_K + static_cast<int>(i);
        }
    }
    return best_k;
}

std::vector<int> parameter_families(const ml::Matrix& Zs, const FamilyOptions& options) {
    const std::size_t n = Zs.rows;
    std::vector<int> one_family(n, 0);
    if (n < MIN_ROWS || Zs.cols == 0) return one_family;
    // NaN spread (a missing coordinate) also leaves the profile whole.
    const double spread = summed_spread(Zs);
    if (!(std::fabs(spread) > NO_SPREAD)) return one_family;

    ml::Rng rng(options.seed);
    const std::vector<std::size_t> sample =
        rng.sample_without_replacement(n, std::min(n, MAX_SILHOUETTE_ROWS));
    const ml::Matrix sampled = ml::take_rows(Zs, sample);

    // Passes that share their inputs are one point: their distances are computed once.
    const ml::DistinctRows points = ml::distinct_rows(Zs, options.threads);
    std::vector<ml::KMeansOptions> fits;
    for (int k = MIN_K; k <= MAX_K; ++k) {
        ml::KMeansOptions km;
        km.n_clusters = k;
        km.n_init = N_INIT;
        km.random_state = options.seed;
        km.threads = options.threads;
        fits.push_back(km);
    }
    // The clusterings for every k at once: their restarts are seeded side by side.
    std::vector<std::vector<int>> labels_by_k, scored;  // scored: the sampled rows' labels
    std::vector<std::size_t> scored_k;                   // of each k that splits the sample
    for (ml::KMeansResult& fit : ml::kmeans(Zs, points, fits)) {
        labels_by_k.push_back(std::move(fit.labels));
        std::vector<int> sample_labels(sample.size());
        for (std::size_t s = 0; s < sample.size(); ++s) sample_labels[s] = labels_by_k.back()[sample[s]];
        const std::set<int> present(sample_labels.begin(), sample_labels.end());
        if (present.size() < 2) continue;
        scored.push_back(std::move(sample_labels));
        scored_k.push_back(labels_by_k.size() - 1);
    }
    // The sampled rows are the same for every k: their distances are computed once for all.
    std::vector<std::optional<double>> silhouettes(labels_by_k.size());
    const std::vector<double> scores = ml::silhouette_scores(sampled, scored, options.threads);
    for (std::size_t i = 0; i < scored.size(); ++i) silhouettes[scored_k[i]] = scores[i];
    const int k = best_family_count(silhouettes);
    if (k < MIN_K) return one_family;
    return labels_by_k[static_cast<std::size_t>(k - MIN_K)];
}

}  // namespace hv::landscape
