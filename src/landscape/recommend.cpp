#include "landscape/recommend.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "landscape/families.hpp"
#include "landscape/neighbours.hpp"
#include "landscape/signatures.hpp"
#include "core/parallel.hpp"
#include "ml/stats.hpp"

namespace hv::landscape {

namespace {

constexpr double MIN_IQR = 1e-9;
constexpr double FLAT_SCALE = 0.05;
constexpr double BAND_LOW_Q = 50.0;
constexpr double BAND_HIGH_Q = 90.0;

struct Family {
    std::vector<std::size_t> positions;  // ascending, like the profile's
    std::size_t distinct = 0;
    double composite = 0.0;  // median composite of its passes
};

std::map<int, Family> split_families(std::span<const std::size_t> pos, const std::vector<int>& labels,
                                     std::span<const double> comp, std::span<const std::uint32_t> results) {
    std::map<int, Family> families;
    if (pos.empty()) return families;
    // Labels are a few small numbers: each row goes to its family's slot without a search.
    const auto [lo, hi] = std::minmax_element(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(pos.size()));
    const auto span = static_cast<std::size_t>(static_cast<long long>(*hi) - *lo) + 1;
    if (span <= 1024) {
        std::vector<std::vector<std::size_t>> slots(span);
        for (std::size_t i = 0; i < pos.size(); ++i) slots[static_cast<std::size_t>(labels[i] - *lo)].push_back(pos[i]);
        for (std::size_t l = 0; l < span; ++l)
            if (!slots[l].empty()) families[*lo + static_cast<int>(l)].positions = std::move(slots[l]);
    } else {
        for (std::size_t i = 0; i < pos.size(); ++i) families[labels[i]].positions.push_back(pos[i]);
    }
    // Each family is measured on its own: the families side by side.
    std::vector<Family*> each;
    for (auto& entry : families) each.push_back(&entry.second);
    core::parallel_for(each.size(), 0, [&](std::size_t j) {
        Family& f = *each[j];
        f.distinct = count_distinct(results, f.positions);
        f.composite = ml::median(ml::take_rows(comp, f.positions));
    });
    return families;
}

// The broad family (at least half the largest family's distinct results) with the highest
// median composite; the lowest label on a tie.
int dominant_family(const std::map<int, Family>& families) {
    std::size_t most = 0;
    for (const auto& [label, f] : families) most = std::max(most, f.distinct);
    int best = -1;
    double best_composite = 0.0;
    for (const auto& [label, f] : families) {
        const bool broad = 2 * f.distinct >= most;
        if (!broad) continue;
        if (best < 0 || f.composite > best_composite) {
            best = label;
            best_composite = f.composite;
        }
    }
    return best;
}

std::size_t central_pick(const std::vector<std::size_t>& fam, const ml::Matrix& Z,
                         std::span<const double> comp, std::span<const double> weights) {
    const std::size_t cols = Z.cols, f = fam.size();
    // The family's values column after column (column c at values[c * f ..]) and its
    // composites, gathered in one pass over its rows, blocks of rows side by side.
    constexpr std::size_t BLOCK = 16384;
    const std::size_t blocks = (f + BLOCK - 1) / BLOCK;
    std::vector<double> values(cols * f), fam_comp(f);
    core::parallel_for(blocks, 0, [&](std::size_t b) {
        for (std::size_t i = b * BLOCK; i < std::min(f, (b + 1) * BLOCK); ++i) {
            const auto row = Z.row(fam[i]);
            for (std::size_t c = 0; c < cols; ++c) values[c * f + i] = row[c];
            fam_comp[i] = comp[fam[i]];
        }
    });

    // Each column's centre and spread are its own, and the composite band is apart from them:
    // they are measured side by side.
    std::vector<double> centre(cols), scale(cols), band;
    core::parallel_for(cols + 1, 0, [&](std::size_t c) {
        if (c == cols) {
            const std::array<double, 2> band_q = {BAND_LOW_Q, BAND_HIGH_Q};
            band = ml::percentiles(fam_comp, band_q);
            return;
        }
        const std::span<const double> column(&values[c * f], f);
        const std::array<double, 2> qs = {25.0, 75.0};
        const std::vector<double> q = ml::median_and_percentiles(column, qs);
        centre[c] = q[0];
        const double iqr = q[2] - q[1];
        scale[c] = iqr > MIN_IQR ? iqr : FLAT_SCALE;
    });

    std::vector<char> candidate(f);
    bool any = false;
    for (std::size_t i = 0; i < f; ++i) {
        candidate[i] = fam_comp[i] >= band[0] && fam_comp[i] <= band[1];
        any = any || candidate[i];
    }
    if (!any) candidate.assign(f, 1);

    // The distances side by side in blocks; the pick is then found in order.
    std::vector<double> distance(f);
    core::parallel_for(blocks, 0, [&](std::size_t b) {
        for (std::size_t i = b * BLOCK; i < std::min(f, (b + 1) * BLOCK); ++i) {
            if (!candidate[i]) continue;
            double d = 0.0;
            for (std::size_t c = 0; c < cols; ++c)
                d += std::fabs(values[c * f + i] - centre[c]) / scale[c] * (weights.empty() ? 1.0 : weights[c]);
            distance[i] = d;
        }
    });
    std::size_t pick = f;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < f; ++i) {
        if (!candidate[i]) continue;
        if (pick == f || distance[i] < best) {  // positions ascend: ties keep the lower one
            pick = i;
            best = distance[i];
        }
    }
    return fam[pick];
}

}  // namespace

Pick recommend_tested_pass(std::span<const std::size_t> pos, const ml::Matrix& Z,
                           std::span<const double> comp, std::span<const std::uint32_t> results,
                           const RecommendOptions& options) {
    if (pos.empty()) throw std::invalid_argument("recommend_tested_pass: no positions");
    if (comp.size() != Z.rows || results.size() != Z.rows)
        throw std::invalid_argument("recommend_tested_pass: composite, results and input space differ in rows");
    if (!options.weights.empty() && options.weights.size() != Z.cols)
        throw std::invalid_argument("recommend_tested_pass: one weight per input-space column is needed");
    for (std::size_t i = 0; i < pos.size(); ++i)
        if (pos[i] >= Z.rows || (i > 0 && pos[i] <= pos[i - 1]))
            throw std::invalid_argument("recommend_tested_pass: positions must ascend within the input space");

    // The profile's rows of the input space are copied for the clustering only, and freed
    // before the pick, whose own copies can then take their place.
    const std::vector<int> labels = parameter_families(ml::take_rows(Z, pos), {options.seed, options.threads});
    const std::map<int, Family> families = split_families(pos, labels, comp, results);
    const Family& dominant = families.at(dominant_family(families));

    Pick out;
    out.position = central_pick(dominant.positions, Z, comp, options.weights);
    const std::array<std::size_t, 1> pick = {out.position};
    out.info.n_families = static_cast<int>(families.size());
    out.info.family_passes = static_cast<long long>(dominant.positions.size());
    out.info.family_distinct = static_cast<long long>(dominant.distinct);
    out.info.family_positions = dominant.positions;
    out.info.neighbours = std::move(_neighbours(Z, pick, options.k, options.threads).front());
    return out;
}

double edge_retention(double pick_value, std::span<const double> neighbour_values, double baseline) {
    if (neighbour_values.empty()) return 50.0;
    const double pick_edge = pick_value - baseline;
    const double neighbour_edge = ml::median(neighbour_values) - baseline;
    if (pick_edge <= 0.0) return neighbour_edge <= 0.0 ? 0.0 : 100.0;
    return std::clamp(100.0 * neighbour_edge / pick_edge, 0.0, 100.0);
}

}  // namespace hv::landscape
