// Performance profiles: the distinct results clustered into at most five groups, each screened
// for size and trade count (the robustness gate) and against the firm's maximum loss, and the
// choice of the profile the recommendation comes from.
#pragma once

#include <optional>
#include <string>

#include "evaluate/context.hpp"

namespace hv::evaluate {

inline constexpr double MIN_PROFILE_TRADES = 50.0;
inline constexpr double TIGHT_SHARE = 0.7;  // of the max loss, above which a fit is "tight"

// Number of profiles for a count of distinct results: 2 below 36, one more per 12, at most 5.
int profile_count(long long n_distinct);
// Smallest number of distinct results an eligible profile holds.
long long min_profile_size(long long n_distinct);
// Fit of a median drawdown against a max loss: "exceeds", "tight", "fits", or "n/a" when
// either is absent.
std::string firm_fit(std::optional<double> median_dd, std::optional<double> max_loss);

// Applies the robustness gate and the firm fit to profile rows in profile-number order (id,
// passes, distinct and medians filled), picks the highest-scoring and the chosen profile, sets
// the flags and ranks, and stores the rows in ctx.profiles ordered by rank together with
// robust, candidate_fits, highest_id and chosen_id. Needs ctx.n_distinct, ctx.firm_max_loss
// and whether trades are mapped.
void choose_profile(Context& ctx, std::vector<Profile> rows);

// The whole stage on a prepared context (its representatives found): standardised features, k-means,
// labels, profile rows, choice, winning positions. Throws std::invalid_argument when the
// export holds a single distinct result.
void build_profiles(Context& ctx);

}  // namespace hv::evaluate
