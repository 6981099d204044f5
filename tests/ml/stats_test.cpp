#include "ml/stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ml/rng.hpp"
#include "ml/scaler.hpp"

using namespace hv::ml;

namespace {

// Percentile ranks by an indirect stable sort of the row numbers: the plain algorithm the fast
// one must reproduce bit for bit.
std::vector<double> reference_ranks(const std::vector<double>& values) {
  std::vector<double> out(values.size(), std::nan(""));
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isnan(values[i])) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  const double count = static_cast<double>(order.size());
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first;
    while (last + 1 < order.size() && values[order[last + 1]] == values[order[first]]) ++last;
    const double rank = (static_cast<double>(first + last) / 2.0 + 1.0) / count;
    for (std::size_t j = first; j <= last; ++j) out[order[j]] = rank;
    first = last + 1;
  }
  return out;
}

}  // namespace

TEST(Stats, EmptyOrNaNInputGivesNaN) {
  const std::vector<double> empty, with_nan{1.0, std::nan(""), 3.0};
  for (const auto& v : {empty, with_nan}) {
    EXPECT_TRUE(std::isnan(mean(v)));
    EXPECT_TRUE(std::isnan(pstdev(v)));
    EXPECT_TRUE(std::isnan(median(v)));
    EXPECT_TRUE(std::isnan(percentile(v, 25)));
  }
  // Long inputs are selected digit by digit, which finds a NaN of either sign on its own.
  for (const double nan : {std::nan(""), -std::nan("")}) {
    std::vector<double> longer(100000);
    for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<double>(i % 977) - 300.0;
    longer[61234] = nan;
    EXPECT_TRUE(std::isnan(median(longer)));
    EXPECT_TRUE(std::isnan(percentile(longer, 25)));
    const std::vector<double> both = median_and_percentiles(longer, std::vector<double>{10.0, 90.0});
    ASSERT_EQ(both.size(), 3u);
    for (double x : both) EXPECT_TRUE(std::isnan(x));
    // The infinities are values, not NaN.
    longer[61234] = std::numeric_limits<double>::infinity();
    longer[7] = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(percentile(longer, 100), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(std::isnan(median(longer)));
  }
  EXPECT_THROW(percentile(std::vector<double>{1.0}, 101), std::invalid_argument);
  EXPECT_THROW(percentile(std::vector<double>{1.0}, -1), std::invalid_argument);
}

// Several percentiles at once, asked in any order and more than once, and the median read the
// same order statistics as a full sort: on values with many ties, on distinct ones, on values
// that differ only in their last bits (one scale, negative and positive), on tiny inputs and on
// inputs long enough to be selected digit by digit.
TEST(Stats, PercentilesAgreeWithAFullSort) {
  Rng rng(5);
  const std::vector<double> qs{90.0, 0.0, 25.0, 50.0, 25.0, 100.0, 99.9, 0.1, 75.0, 50.0};
  for (std::size_t n : {1, 2, 3, 10, 101, 4000, 100000, 100001}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<double> v(n);
      for (double& x : v) {
        switch (kind) {
          case 0: x = static_cast<double>(rng.below(3)) - 1.0; break;
          case 1: x = static_cast<double>(rng.below(std::uint64_t{1} << 40)) - 1.0; break;
          case 2: x = 1.0 + std::ldexp(static_cast<double>(rng.below(1 << 20)), -52); break;
          default: x = (rng.below(2) ? -1.0 : 1.0) * (1.0 + std::ldexp(static_cast<double>(rng.below(40)), -50));
        }
      }
      std::vector<double> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      const std::vector<double> got = percentiles(v, qs);
      ASSERT_EQ(got.size(), qs.size());
      for (std::size_t j = 0; j < qs.size(); ++j) {
        const double pos = qs[j] / 100.0 * static_cast<double>(n - 1);
        const auto i = static_cast<std::size_t>(std::floor(pos));
        const double t = pos - std::floor(pos);
        const double want = i + 1 < n ? sorted[i] + (sorted[i + 1] - sorted[i]) * t : sorted[i];
        EXPECT_NEAR(got[j], want, 1e-9 * (1.0 + std::fabs(want))) << "n " << n << " kind " << kind << " q " << qs[j];
        if (t == 0.0) {
          EXPECT_EQ(got[j], sorted[i]) << "n " << n << " kind " << kind << " q " << qs[j];
        }
        EXPECT_EQ(got[j], percentile(v, qs[j]));
      }
      const std::size_t mid = n / 2;
      EXPECT_EQ(median(v), n % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0) << "n " << n << " kind " << kind;
    }
  }
}

// Long inputs take their order statistics from the leading digits of the values' keys; the
// median must be that of a plain selection on a copy bit for bit, the sign of a selected zero
// included, and the percentiles read the same order statistics, on values all alike, on few levels, on many magnitudes of both
// signs, on values packed into one leading digit, on zeros of both signs and on a bulk between
// far outliers.
TEST(Stats, LongInputsSelectTheSameValuesBitForBit) {
  auto plain_median = [](std::vector<double> v) {
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const double b = v[mid];
    if (v.size() % 2 == 1) return b;
    const double a = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return (a + b) / 2.0;
  };
  auto plain_order_statistic = [](std::vector<double> v, std::size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
  };
  Rng rng(11);
  using Fill = double (*)(Rng&);
  const Fill fills[] = {
      [](Rng&) { return 2.5; },
      [](Rng& r) { return static_cast<double>(r.below(4)) * 0.9; },
      [](Rng& r) { return (r.uniform() - 0.5) * std::exp(40.0 * r.uniform() - 20.0); },
      [](Rng& r) { return 1.0 + 1e-9 * static_cast<double>(r.below(1000)); },
      [](Rng& r) { return r.below(2) ? 0.0 : -0.0; },
      [](Rng& r) { return r.below(3) == 0 ? -0.0 : r.uniform() - 0.5; },
      // A few far outliers stretch the range: the bulk shares one leading digit, level after level.
      [](Rng& r) { return r.below(2000) == 0 ? (r.below(2) ? 1e300 : -1e300) : 3.0 + r.uniform(); },
  };
  for (std::size_t n : {4096, 5001, 100000}) {
    for (std::size_t f = 0; f < std::size(fills); ++f) {
      std::vector<double> v(n);
      for (double& x : v) x = fills[f](rng);
      const double med = median(v), want = plain_median(v);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(med), std::bit_cast<std::uint64_t>(want))
          << "n " << n << " fill " << f << ": " << med << " against " << want;
      const std::vector<double> q = percentiles(v, std::vector<double>{25.0, 0.0, 100.0});
      // Asked together, the median and percentiles are the ones asked apart, zeros' signs too.
      const std::vector<double> both = median_and_percentiles(v, std::vector<double>{25.0, 0.0, 100.0});
      ASSERT_EQ(both.size(), 4u);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(both[0]), std::bit_cast<std::uint64_t>(med)) << "n " << n << " fill " << f;
      for (std::size_t j = 0; j < 3; ++j)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(both[j + 1]), std::bit_cast<std::uint64_t>(q[j])) << "n " << n << " fill " << f;
      EXPECT_EQ(q[1], plain_order_statistic(v, 0)) << "n " << n << " fill " << f;
      EXPECT_EQ(q[2], plain_order_statistic(v, n - 1)) << "n " << n << " fill " << f;
      const double pos = 0.25 * static_cast<double>(n - 1);
      const auto i = static_cast<std::size_t>(pos);
      const double lo = plain_order_statistic(v, i), hi = plain_order_statistic(v, i + 1);
      EXPECT_EQ(q[0], lo + (hi - lo) * (pos - static_cast<double>(i))) << "n " << n << " fill " << f;
    }
  }
}

TEST(Stats, PercentilesInterpolateBetweenSortedValues) {
  const std::vector<double> v{4.0, 1.0, 3.0, 2.0};
  EXPECT_DOUBLE_EQ(median(v), 2.5);
  EXPECT_DOUBLE_EQ(percentile(v, 0), 1.0);
  EXPECT_DOUBLE_EQ(percentile(v, 100), 4.0);
  EXPECT_DOUBLE_EQ(percentile(v, 25), 1.75);  // position 0.75
  EXPECT_DOUBLE_EQ(percentile(v, 90), 3.7);   // position 2.7
  EXPECT_DOUBLE_EQ(pstdev(v), std::sqrt(1.25));
}

TEST(Stats, EvenCountMedianIsTheSumOfTheMiddlePairHalved) {
  // Pairs whose (a + b) / 2 and b - (b - a) / 2 differ in the last place, so that the two
  // round to different two-decimal values: 5.165 (5.17) against 5.164999... (5.16).
  struct Case {
    std::vector<double> values;
    double expected;
  };
  const Case cases[] = {
      {{1.598, 8.732}, (1.598 + 8.732) / 2.0},
      {{9.174, 1.216}, (1.216 + 9.174) / 2.0},
      {{0.5, 8.697, 0.873, 9.9}, (0.873 + 8.697) / 2.0},
      {{1.635, 7.835, 1.0, 20.0, 3.0, 7.9}, (3.0 + 7.835) / 2.0},
      {{2.0, 2.0}, 2.0},
      {{1.6e308, 1.7e308}, 1.6e308 / 2.0 + 1.7e308 / 2.0},  // the sum overflows: halves first
      {{3.0, 1.0, 2.0}, 2.0},
  };
  for (const auto& c : cases) EXPECT_EQ(median(c.values), c.expected) << c.values[0];
  EXPECT_NE(median(std::vector<double>{1.598, 8.732}), 8.732 - (8.732 - 1.598) / 2.0);
}

TEST(Stats, PercentilesBetweenValuesNearTheEndsOfTheRangeStayFinite) {
  // The difference of the two middle values overflows; the interpolation must not.
  const std::vector<double> v{-1.6e308, 1.7e308};
  EXPECT_DOUBLE_EQ(median(v), 0.05e308);
  EXPECT_DOUBLE_EQ(percentile(v, 25), -1.6e308 * 0.75 + 1.7e308 * 0.25);
  EXPECT_DOUBLE_EQ(percentile(v, 100), 1.7e308);
}

TEST(Stats, RanksAverageTiesAndSkipNaN) {
  struct Case {
    std::vector<double> values, want;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases{
      {{1.2, 1.5, 1.5}, {1.0 / 3, 5.0 / 6, 5.0 / 6}},
      {{-5, -10, -20}, {1.0, 2.0 / 3, 1.0 / 3}},
      {{2.0, nan, 1.0}, {1.0, nan, 0.5}},
      {{7.0, 7.0}, {0.75, 0.75}},
  };
  for (const auto& c : cases) {
    const auto got = percentile_rank(c.values);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.want[i])) EXPECT_TRUE(std::isnan(got[i]));
      else EXPECT_DOUBLE_EQ(got[i], c.want[i]) << i;
    }
  }
}

TEST(Stats, RanksEqualTheStableSortRanksBitForBit) {
  // Values that share sign and exponent bytes, span both signs and every magnitude, tie often,
  // and mix in NaN, both zeros, infinities and subnormals.
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::nan(""), 0.0, -0.0, inf, -inf, 5e-324, -5e-324, 1e308, -1e308};
  Rng rng(9);
  for (std::size_t n : {0, 1, 2, 3, 17, 256, 1000, 70000}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<double> v(n);
      for (double& x : v) {
        switch (kind) {
          case 0: x = 1.0 + rng.uniform(); break;                                   // one exponent
          case 1: x = static_cast<double>(rng.integer(-20, 20)) * 0.25; break;       // heavy ties
          case 2: x = (rng.uniform() - 0.5) * std::exp2(rng.integer(-1074, 1023)); break;
          default: x = rng.below(4) == 0 ? specials[rng.below(9)] : rng.uniform() - 0.5; break;
        }
      }
      const auto got = percentile_rank(v), want = reference_ranks(v);
      ASSERT_EQ(got.size(), n);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
            << "n " << n << " kind " << kind << " row " << i << " value " << v[i];
    }
  }
}

TEST(Scaler, ConstantColumnIsOnlyCentred) {
  Matrix x{3, 2, {1.0, 5.0, 2.0, 5.0, 3.0, 5.0}};
  const auto fit = fit_scaler(x);
  EXPECT_DOUBLE_EQ(fit.scale[1], 1.0);
  const auto z = transform(fit, x);
  for (std::size_t r = 0; r < 3; ++r) EXPECT_DOUBLE_EQ(z(r, 1), 0.0);
  EXPECT_NEAR(z(0, 0), -std::sqrt(1.5), 1e-15);
  EXPECT_THROW(fit_scaler(Matrix{}), std::invalid_argument);
  EXPECT_THROW(transform(fit, Matrix{1, 3, {1, 2, 3}}), std::invalid_argument);
}

TEST(Scaler, ValuesNearTheEndsOfTheRangeScaleToFiniteScores) {
  // Sums and squares of these overflow; the scores are those of the pattern a, a, a, -a.
  const double a = 1.7e308;
  Matrix x{4, 2, {a, 1.0, a, 2.0, a, 3.0, -a, 4.0}};
  const auto fit = fit_scaler(x);
  EXPECT_DOUBLE_EQ(fit.mean[0], a / 2);
  EXPECT_DOUBLE_EQ(fit.scale[0], a / 2 * std::sqrt(3.0));
  const auto z = transform(fit, x);
  for (std::size_t r = 0; r < 3; ++r) EXPECT_DOUBLE_EQ(z(r, 0), 1.0 / std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(z(3, 0), -std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(z(0, 1), -1.5 / std::sqrt(1.25));  // the ordinary column is unchanged
}

// Scaling a matrix in place gives the bits of the scaled copy: near the ends of the range,
// with a constant column, and over enough rows that the columns are measured side by side.
TEST(Scaler, InPlaceScalingEqualsTheScaledCopy) {
  const double a = 1.7e308;
  std::vector<Matrix> cases = {Matrix{4, 2, {a, 1.0, a, 2.0, a, 3.0, -a, 4.0}},
                               Matrix{3, 2, {1.0, 5.0, 2.0, 5.0, 3.0, 5.0}}};
  Matrix long_one{100'000, 3, {}};
  for (std::size_t r = 0; r < long_one.rows; ++r)
    for (double v : {std::sin(0.1 * r) * 1e6, 7.0, static_cast<double>(r % 97) / 3.0}) long_one.data.push_back(v);
  cases.push_back(std::move(long_one));
  for (const Matrix& x : cases) {
    const Matrix copy = hv::ml::standard_scale(x);
    const Matrix in_place = hv::ml::standard_scale(Matrix(x));
    ASSERT_EQ(in_place.rows, x.rows);
    ASSERT_EQ(in_place.cols, x.cols);
    for (std::size_t i = 0; i < x.data.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(in_place.data[i]), std::bit_cast<std::uint64_t>(copy.data[i])) << i;
  }
}
