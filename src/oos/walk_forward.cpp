/*
 * Compares two rankings of the same passes and puts the result into figures and words.
 * measure_walk_forward first drops incomplete pairs, and all later steps index the two filtered
 * vectors, which stay aligned. Their rank correlation decides the verdict, which in turn picks the
 * headline; the percentile ranks supply the figures for the best, recommended and top-tenth
 * passes. public_dict exports these results but leaves out the chart points.
 */
#include "oos/walk_forward.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "core/records.hpp"
#include "ml/correlation.hpp"
#include "ml/stats.hpp"

namespace hv::oos {

namespace {

std::string headline_for(const std::string& verdict) {
    if (verdict == WF_CARRIES_OVER)
        return "The in-sample ranking carries over: passes that ranked high in-sample also ranked "
               "high out-of-sample.";
    if (verdict == WF_PARTLY)
        return "The in-sample ranking carries over partly: better in-sample passes tend to do "
               "better out-of-sample, with much reshuffling.";
    if (verdict == WF_REVERSES)
        return "The in-sample ranking reverses: the best in-sample passes did worst out-of-sample.";
    return "The in-sample ranking carries no information about the out-of-sample ranking.";
}

}  // namespace

// The pass count and the p-value are tested before the size of rho, so rho 0.9 from 9 passes is
// still no information. A significant rho strictly between -0.2 and 0.2 ends there as well.
std::string walk_forward_verdict(double rho, std::optional<double> p_value, long long n_passes) {
    const bool enough_passes = n_passes >= WF_MIN_PASSES;
    const bool significant = p_value && *p_value < WF_ALPHA;
    if (!enough_passes || !significant) return WF_NO_INFORMATION;
    if (rho >= WF_STRONG_RHO) return WF_CARRIES_OVER;
    if (rho >= WF_WEAK_RHO) return WF_PARTLY;
    if (rho <= -WF_WEAK_RHO) return WF_REVERSES;
    return WF_NO_INFORMATION;
}

WalkForward measure_walk_forward(const WalkForwardInput& input) {
    std::vector<double> is, oos;
    std::optional<std::size_t> rec;
    // Guards against vectors of unequal length; values beyond the shorter one are neither read nor
    // counted as dropped.
    const std::size_t n_in = std::min(input.is_values.size(), input.oos_values.size());
    for (std::size_t i = 0; i < n_in; ++i) {
        if (std::isnan(input.is_values[i]) || std::isnan(input.oos_values[i])) continue;
        // Translates the recommended position into the filtered vectors, and must run before the
        // push, while is.size() is the index this pass will get. With two earlier pairs dropped,
        // position 5 becomes 3; if the recommended pass itself is dropped, rec stays empty.
        if (input.recommended && *input.recommended == i) rec = is.size();
        is.push_back(input.is_values[i]);
        oos.push_back(input.oos_values[i]);
    }
    const long long dropped = static_cast<long long>(n_in - is.size());

    WalkForward w;
    w.source = input.source;
    w.measure = input.measure;
    w.n_passes = static_cast<long long>(is.size());
    w.is_unmatched = input.is_unmatched + dropped;
    w.oos_unmatched = input.oos_unmatched + dropped;
    w.note = "One in-sample / out-of-sample split is a single draw: the rank of the best in-sample "
             "pass is one sample of how often the best pass disappoints, not its probability.";

    const auto corr = ml::spearman(is, oos);
    double rho = 0.0;
    if (corr) {
        rho = corr->rho;
        w.spearman = core::round_to(rho, 3);
        if (corr->p_value) w.p_value = core::round_significant(*corr->p_value, 4);
    }
    // Judged on the unrounded rho: 0.6996 is shown as 0.7 but still gives the partial verdict.
    w.verdict = corr ? walk_forward_verdict(rho, corr->p_value, w.n_passes) : WF_NO_INFORMATION;
    w.headline = headline_for(w.verdict);
    // Everything below needs at least one pair; the rank fields stay absent without one.
    if (is.empty()) return w;

    const std::size_t n = is.size();
    const std::vector<double> is_rank = ml::percentile_rank(is);
    const std::vector<double> oos_rank = ml::percentile_rank(oos);
    // Relative rank rank / (n + 1) stays inside (0, 1), so its logit is finite.
    auto relative = [&](std::size_t i) { return oos_rank[i] * n / (n + 1.0); };

    const std::size_t best = static_cast<std::size_t>(
        std::max_element(is.begin(), is.end()) - is.begin());
    const double best_rank = relative(best);
    w.best_is_oos_rank = core::round_to(best_rank, 3);
    w.best_is_logit = core::round_to(std::log(best_rank / (1.0 - best_rank)), 3);
    if (rec) w.recommended_oos_rank = core::round_to(relative(*rec), 3);

    // The in-sample top tenth (at least one pass), best first; ties at the cut by row order.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return is[a] > is[b]; });
    // Rounds n / 10 up: 10 passes give 1, 11 give 2.
    const std::size_t top = std::max<std::size_t>(1, (n + 9) / 10);
    const double oos_median = ml::median(oos);
    std::size_t above = 0;
    // The comparison is strict, so a pass exactly at the median does not count as above it.
    for (std::size_t k = 0; k < top; ++k) above += oos[order[k]] > oos_median;
    w.top_decile_share = core::round_to(static_cast<double>(above) / top, 3);

    // Rounding the stride up keeps the point count within the limit: 2000 passes give stride 1,
    // 2001 give stride 2 and 1001 points. The recommended pass is stored separately because the
    // stride may skip it.
    const std::size_t stride = (n + WF_MAX_POINTS - 1) / WF_MAX_POINTS;
    for (std::size_t i = 0; i < n; i += stride) w._points.push_back({is_rank[i], oos_rank[i]});
    if (rec) w._rec_point = std::array<double, 2>{is_rank[*rec], oos_rank[*rec]};
    return w;
}

Json public_dict(const WalkForward& w) {
    Json out = Json::object();
    out["source"] = w.source;
    out["measure"] = w.measure;
    out["n_passes"] = w.n_passes;
    out["is_unmatched"] = w.is_unmatched;
    out["oos_unmatched"] = w.oos_unmatched;
    out["spearman"] = core::optional_json(w.spearman);
    out["p_value"] = core::optional_json(w.p_value);
    out["top_decile_share"] = core::optional_json(w.top_decile_share);
    out["best_is_oos_rank"] = core::optional_json(w.best_is_oos_rank);
    out["best_is_logit"] = core::optional_json(w.best_is_logit);
    out["recommended_oos_rank"] = core::optional_json(w.recommended_oos_rank);
    out["verdict"] = w.verdict;
    out["headline"] = w.headline;
    out["note"] = w.note;
    return out;
}

}  // namespace hv::oos
