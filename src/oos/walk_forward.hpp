// Does the in-sample ranking of many passes survive out-of-sample? Measured on passes that have
// a value for both periods: a forward-tested optimisation (each pass's back and forward result)
// or two runs of the same grid joined by their inputs.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oos/values.hpp"

namespace hv::oos {

inline constexpr const char* WF_FORWARD_COLUMNS = "forward result columns";
inline constexpr const char* WF_JOINED_EXPORTS = "joined exports";

inline constexpr const char* WF_CARRIES_OVER = "carries over";
inline constexpr const char* WF_PARTLY = "carries over partly";
inline constexpr const char* WF_NO_INFORMATION = "carries no information";
inline constexpr const char* WF_REVERSES = "reverses";

// Cut-offs of the verdict: a correlation must be significant at WF_ALPHA and reach these sizes.
inline constexpr double WF_ALPHA = 0.05;
inline constexpr double WF_STRONG_RHO = 0.7;
inline constexpr double WF_WEAK_RHO = 0.2;
inline constexpr long long WF_MIN_PASSES = 10;
// Scatter points kept for the charts, at most.
inline constexpr std::size_t WF_MAX_POINTS = 2000;

struct WalkForwardInput {
    std::string source;                        // WF_FORWARD_COLUMNS or WF_JOINED_EXPORTS
    std::string measure;                       // what the values are, in words
    std::vector<double> is_values;             // per pass, higher is better
    std::vector<double> oos_values;            // same passes, same order
    std::optional<std::size_t> recommended;    // position of the recommended pass, when compared
    long long is_unmatched = 0;
    long long oos_unmatched = 0;
};

struct WalkForward {
    std::string source;
    std::string measure;
    long long n_passes = 0;
    long long is_unmatched = 0;
    long long oos_unmatched = 0;
    std::optional<double> spearman;             // rounded to 3 decimals
    std::optional<double> p_value;              // rounded to 4 significant digits
    std::optional<double> top_decile_share;     // share of the in-sample top tenth above the out-of-sample median
    std::optional<double> best_is_oos_rank;     // out-of-sample relative rank of the in-sample best, (0, 1)
    std::optional<double> best_is_logit;        // log(rank / (1 - rank))
    std::optional<double> recommended_oos_rank; // the same for the recommended pass
    std::string verdict;
    std::string headline;
    std::string note;
    // For the charts only: (in-sample, out-of-sample) percentile ranks of at most WF_MAX_POINTS
    // passes, and of the recommended pass.
    std::vector<std::array<double, 2>> _points;
    std::optional<std::array<double, 2>> _rec_point;
};

// The verdict for a rank correlation and its p-value (absent p: no information).
std::string walk_forward_verdict(double rho, std::optional<double> p_value, long long n_passes);

// Measures the pairs; pairs where either value is NaN are left out (and counted as unmatched
// on both sides).
WalkForward measure_walk_forward(const WalkForwardInput& input);

Json public_dict(const WalkForward& w);

}  // namespace hv::oos
