#pragma once
// Rank correlation with its significance, for asking whether one ordering of the same items
// carries over to another.
#include <optional>
#include <span>

namespace hv::ml {

struct RankCorrelation {
    double rho = 0.0;                // Spearman's rank correlation, -1 .. 1
    std::optional<double> p_value;   // two-sided; absent for fewer than 3 pairs
};

// Spearman's rho of paired values (the Pearson correlation of their average-tie ranks) and its
// two-sided p-value from Student's t with n - 2 degrees of freedom. Pairs where either value is
// NaN are left out. Absent when fewer than 2 pairs remain or either side is constant.
std::optional<RankCorrelation> spearman(std::span<const double> x, std::span<const double> y);

// The regularised incomplete beta function I_x(a, b) for a, b > 0 and x in [0, 1].
double incomplete_beta(double a, double b, double x);

}  // namespace hv::ml
