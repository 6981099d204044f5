#include "ml/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/scaler.hpp"

using namespace hv::ml;

TEST(Stats, EmptyOrNaNInputGivesNaN) {
  const std::vector<double> empty, with_nan{1.0, std::nan(""), 3.0};
  for (const auto& v : {empty, with_nan}) {
    EXPECT_TRUE(std::isnan(mean(v)));
    EXPECT_TRUE(std::isnan(pstdev(v)));
    EXPECT_TRUE(std::isnan(median(v)));
    EXPECT_TRUE(std::isnan(percentile(v, 25)));
  }
  EXPECT_THROW(percentile(std::vector<double>{1.0}, 101), std::invalid_argument);
  EXPECT_THROW(percentile(std::vector<double>{1.0}, -1), std::invalid_argument);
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
