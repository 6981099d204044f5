/*
 * Paired values become a rank correlation and its p-value. spearman drops incomplete pairs, ranks
 * both sides and hands the ranks to pearson, whose NaN for a constant side turns into an empty
 * result. From three pairs on, a rho short of -1 or 1 goes on to incomplete_beta, which scales the
 * continued fraction from beta_fraction.
 */
#include "ml/correlation.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "ml/stats.hpp"

namespace hv::ml {

namespace {

// The continued fraction of I_x(a, b) evaluated by the modified Lentz method; it converges
// quickly for x < (a + 1) / (a + b + 2).
double beta_fraction(double a, double b, double x) {
    constexpr double tiny = 1e-300;
    constexpr double eps = 1e-15;
    double c = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    // A zero denominator is nudged to tiny, so the reciprocal below stays finite.
    if (std::fabs(d) < tiny) d = tiny;
    d = 1.0 / d;
    double f = d;
    for (int m = 1; m <= 1000; ++m) {
        const double dm = static_cast<double>(m);
        // Even step: m (b - m) x / ((a + 2m - 1)(a + 2m)).
        double num = dm * (b - dm) * x / ((a + 2.0 * dm - 1.0) * (a + 2.0 * dm));
        d = 1.0 + num * d;
        c = 1.0 + num / c;
        if (std::fabs(d) < tiny) d = tiny;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        f *= c * d;
        // Odd step: -(a + m)(a + b + m) x / ((a + 2m)(a + 2m + 1)).
        num = -(a + dm) * (a + b + dm) * x / ((a + 2.0 * dm) * (a + 2.0 * dm + 1.0));
        d = 1.0 + num * d;
        c = 1.0 + num / c;
        if (std::fabs(d) < tiny) d = tiny;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double step = c * d;
        f *= step;
        // Tested once per even and odd pair; after 1000 rounds the value reached so far is
        // returned.
        if (std::fabs(step - 1.0) < eps) break;
    }
    return f;
}

double pearson(const std::vector<double>& x, const std::vector<double>& y) {
    const double mx = mean(x);
    const double my = mean(y);
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - mx;
        const double dy = y[i] - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
    }
    if (sxx == 0.0 || syy == 0.0) return std::numeric_limits<double>::quiet_NaN();
    const double r = sxy / std::sqrt(sxx * syy);
    // Rounding can carry r slightly past 1 in size.
    return std::fmax(-1.0, std::fmin(1.0, r));
}

}  // namespace

double incomplete_beta(double a, double b, double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    // Summed as logarithms because the gamma function itself overflows a double from about 172.
    const double log_front = std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                             a * std::log(x) + b * std::log1p(-x);
    const double front = std::exp(log_front);
    if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
    // Uses I_x(a, b) = 1 - I_(1-x)(b, a) to stay where the fraction converges quickly: a = 4, b =
    // 0.5 switches over at x = 5 / 6.5, about 0.77.
    return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

std::optional<RankCorrelation> spearman(std::span<const double> x, std::span<const double> y) {
    std::vector<double> px, py;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Dropped before ranking, so a value without a partner shifts no ranks.
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        px.push_back(x[i]);
        py.push_back(y[i]);
    }
    if (px.size() < 2) return std::nullopt;
    const double rho = pearson(percentile_rank(px), percentile_rank(py));
    if (std::isnan(rho)) return std::nullopt;
    RankCorrelation out{.rho = rho};
    if (px.size() < 3) return out;
    const double df = static_cast<double>(px.size()) - 2.0;
    // A perfect correlation would divide by zero in t2.
    if (std::fabs(rho) >= 1.0) {
        out.p_value = 0.0;
        return out;
    }
    const double t2 = rho * rho * df / (1.0 - rho * rho);
    // The last argument equals 1 - rho * rho: 3 pairs with rho 0.5 give df 1, t2 1/3, x 0.75 and a
    // p-value of about 0.667.
    out.p_value = incomplete_beta(df / 2.0, 0.5, df / (df + t2));
    return out;
}

}  // namespace hv::ml
