#include "ml/rng.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <span>
#include <stdexcept>
#include <vector>

using hv::ml::Poisson;
using hv::ml::Rng;

namespace {

struct Moments {
  double mean = 0, var = 0;
};

template <class Draw>
Moments moments(std::size_t n, Draw draw) {
  double s = 0, ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = draw();
    s += v;
    ss += v * v;
  }
  const double m = s / static_cast<double>(n);
  return {m, ss / static_cast<double>(n) - m * m};
}

// Poisson inversion by sequential search over the cumulative distribution, the terms built one
// from the last as the draw goes: the plain form the tabulated sampler must match draw for draw.
std::uint64_t reference_inversion(Rng& rng, double mean) {
  const double u = rng.uniform();
  std::uint64_t k = 0;
  double p = std::exp(-mean);
  double cdf = p;
  while (u >= cdf) {
    ++k;
    p *= mean / static_cast<double>(k);
    const double next = cdf + p;
    if (next == cdf) break;
    cdf = next;
  }
  return k;
}

}  // namespace

TEST(Rng, MixerMatchesTheSplitmix64Reference) {
  // First output of splitmix64 started from state 0: the published reference value.
  EXPECT_EQ(hv::ml::mix64(0x9E3779B97F4A7C15ULL), 0xE220A8397B1DCDAFULL);
}

TEST(Rng, StreamsArePinned) {
  // Every seeded result of the system rests on these streams; a change to the generator, its
  // seeding or a draw method must be deliberate. (Same values from g++ and clang.)
  Rng r(42, 0);
  EXPECT_EQ(r.next_u64(), 0xb2173431078bc543ULL);
  EXPECT_EQ(r.next_u64(), 0x949833d077ee7718ULL);
  EXPECT_EQ(r.next_u64(), 0xa66bda2df9924195ULL);
  Rng s(42, 7);
  EXPECT_EQ(s.uniform(), 0.36425282631870148);
  EXPECT_EQ(s.below(1000), 58u);
  EXPECT_EQ(s.integer(-5, 5), -4);
  Rng p(1);
  const Poisson small(3.0), large(40.0);
  std::vector<std::uint64_t> draws;
  for (int i = 0; i < 5; ++i) {
    draws.push_back(small(p));
    draws.push_back(large(p));
  }
  EXPECT_EQ(draws, (std::vector<std::uint64_t>{2, 37, 4, 39, 6, 43, 0, 54, 3, 36}));
  EXPECT_EQ(Rng(3).sample_without_replacement(1000, 5), (std::vector<std::size_t>{305, 366, 815, 497, 316}));
}

TEST(Rng, SameSeedAndStreamRepeatDifferentOnesDiffer) {
  Rng a(42, 3), b(42, 3), other_stream(42, 4), other_seed(43, 3);
  bool stream_differs = false, seed_differs = false;
  for (int i = 0; i < 100; ++i) {
    const auto x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    stream_differs |= x != other_stream.next_u64();
    seed_differs |= x != other_seed.next_u64();
  }
  EXPECT_TRUE(stream_differs);
  EXPECT_TRUE(seed_differs);
}

TEST(Rng, UniformIsInUnitIntervalWithUniformMoments) {
  Rng rng(7);
  double lo = 1, hi = 0;
  const auto m = moments(200000, [&] {
    const double u = rng.uniform();
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    return u;
  });
  EXPECT_GE(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_NEAR(m.mean, 0.5, 0.003);
  EXPECT_NEAR(m.var, 1.0 / 12.0, 0.001);
}

TEST(Rng, BelowAndIntegerCoverTheirRangeEvenly) {
  Rng rng(11);
  std::vector<int> counts(7, 0);
  for (int i = 0; i < 70000; ++i) ++counts[rng.below(7)];
  for (int c : counts) EXPECT_NEAR(c, 10000, 400);  // about 4 standard deviations
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto v = rng.integer(-2, 2);
    ASSERT_GE(v, -2);
    ASSERT_LE(v, 2);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(rng.integer(5, 5), 5);
  const auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_NO_THROW(rng.integer(lo, hi));
  EXPECT_THROW(rng.below(0), std::invalid_argument);
  EXPECT_THROW(rng.integer(3, 2), std::invalid_argument);
}

TEST(Rng, NormalHasZeroMeanUnitVariance) {
  Rng rng(5);
  const auto m = moments(100000, [&] { return rng.normal(); });
  EXPECT_NEAR(m.mean, 0.0, 0.015);
  EXPECT_NEAR(m.var, 1.0, 0.02);
}

TEST(Poisson, MeanAndVarianceMatchAcrossBothMethods) {
  // Means below 10 use inversion, larger means the rejection method.
  for (double mean : {0.05, 1.0, 4.5, 9.99, 10.0, 25.0, 50.0, 1000.0}) {
    Rng rng(42, static_cast<std::uint64_t>(mean * 100));
    const Poisson draw(mean);
    const std::size_t n = 60000;
    const auto m = moments(n, [&] { return static_cast<double>(draw(rng)); });
    const double se_mean = std::sqrt(mean / static_cast<double>(n));
    EXPECT_NEAR(m.mean, mean, 5 * se_mean) << "mean " << mean;
    // The variance of a sample variance is about (2 mean^2 + mean) / n.
    EXPECT_NEAR(m.var, mean, 5 * std::sqrt((2 * mean * mean + mean) / static_cast<double>(n))) << "mean " << mean;
  }
}

TEST(Poisson, FrequenciesFollowTheProbabilityMass) {
  for (double mean : {2.0, 30.0}) {
    Rng rng(3);
    const Poisson draw(mean);
    const int n = 100000;
    std::vector<int> counts(200, 0);
    for (int i = 0; i < n; ++i) ++counts[std::min<std::uint64_t>(draw(rng), 199)];
    for (int k = 0; k < 60; ++k) {
      const double p = std::exp(-mean + k * std::log(mean) - std::lgamma(k + 1.0));
      EXPECT_NEAR(counts[k] / double(n), p, 5 * std::sqrt(p * (1 - p) / n) + 1e-4) << "mean " << mean << " k " << k;
    }
  }
}

TEST(Poisson, SmallMeansDrawWhatTheSequentialSearchDraws) {
  // The whole inversion range, from means whose table is one entry to the last mean below 10,
  // including the means the simulator uses.
  const double means[] = {1e-300, 1e-9, 0.01, 0.05, 0.3, 1.0, 1.5, 2.75, 4.5, 7.0, 9.89114, 9.99,
                          std::nextafter(10.0, 0.0)};
  for (double mean : means) {
    Rng a(17, static_cast<std::uint64_t>(mean * 1000)), b = a;
    const Poisson draw(mean);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(draw(a), reference_inversion(b, mean)) << "mean " << mean << " draw " << i;
    EXPECT_EQ(a.next_u64(), b.next_u64()) << "mean " << mean;  // one uniform per draw on both
  }
}

TEST(Rng, FillUniformEqualsOneDrawAfterAnother) {
  // Short fills, fills split among interleaved copies of the generator with a remainder of 0
  // to 3, the same length again (its jump already built) and a fill long enough to go in
  // pieces; the generator then goes on as after the single draws.
  for (std::size_t n : {0, 5, 1023, 1024, 1027, 8000, 8003, 8000, 40000}) {
    Rng a(11, n), b = a;
    std::vector<double> filled(n);
    a.fill_uniform(filled);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(filled[i], b.uniform()) << "n " << n << " draw " << i;
    EXPECT_EQ(a.next_u64(), b.next_u64()) << "n " << n;
  }
}

TEST(Rng, DiscardMovesOnAsTheDrawsWould) {
  // Stepped, jumped (a length built from halves, one built by stepping, one in pieces), and
  // the same length twice; a fill of the same length built its jump the other way first.
  for (std::size_t n : {0, 1, 1023, 1024, 2048, 3000, 8000, 8000, 40000}) {
    Rng a(23, n), b = a, c = a;
    std::vector<double> filled(n);
    c.fill_uniform(filled);
    a.discard(n);
    for (std::size_t i = 0; i < n; ++i) b.next_u64();
    const std::uint64_t next = b.next_u64();
    EXPECT_EQ(a.next_u64(), next) << "n " << n;
    EXPECT_EQ(c.next_u64(), next) << "n " << n;
  }
}

TEST(Rng, BlocksHandOutTheStreamInOrder) {
  // Sizes stepped and jumped (a block of 64 draws or more, lanes of 64 or more), with a tail
  // of 0 to 7 draws. Blocks 0 and 2 are drawn, block 1 only passed over; the generator placed
  // after them goes on as after the single draws.
  for (std::size_t size : {1, 7, 8, 37, 64, 520, 1003, 8000}) {
    Rng a(29, size), b = a;
    hv::ml::RngBlocks blocks(a, size);
    const std::size_t q = size / 8;
    for (int block = 0; block < 3; ++block) {
      if (block == 1) {
        b.discard(size);
        blocks.next();
        continue;
      }
      std::vector<std::uint64_t> drawn(size);
      hv::ml::RngLanes lanes = blocks.lanes();
      for (std::size_t i = 0; i < q; ++i) {
        hv::ml::U64x8 out;
        hv::ml::next_u64(lanes, out);
        for (std::size_t k = 0; k < 8; ++k) drawn[k * q + i] = out[k];
      }
      blocks.tail(std::span(drawn).subspan(8 * q));
      for (std::size_t i = 0; i < size; ++i)
        ASSERT_EQ(drawn[i], b.next_u64()) << "size " << size << " block " << block << " draw " << i;
      blocks.next();
    }
    blocks.place(a);
    EXPECT_EQ(a.next_u64(), b.next_u64()) << "size " << size;
  }
}

TEST(Rng, UniformBoundSplitsTheRawDrawsExactly) {
  // uniform() < x exactly when the draw's top 53 bits are below the bound: checked on the two
  // values either side of each bound and on random draws.
  const double below_one = std::nextafter(1.0, 0.0);
  for (double x : {0.05, 1.0 / 3.0, 0.5, 0.95, below_one, 1.0, 2.0, 0.0, -1.0, 1e-300,
                   std::ldexp(1.0, -53), std::nextafter(std::ldexp(1.0, -53), 1.0)}) {
    const std::uint64_t bound = Rng::uniform_bound(x);
    ASSERT_LE(bound, std::uint64_t{1} << 53) << x;
    if (bound > 0) {
      EXPECT_LT(std::ldexp(static_cast<double>(bound - 1), -53), x) << x;
    }
    if (bound < (std::uint64_t{1} << 53)) {
      EXPECT_GE(std::ldexp(static_cast<double>(bound), -53), x) << x;
    }
    Rng a(3), b = a;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ((a.next_u64() >> 11) < bound, b.uniform() < x) << x;
  }
  EXPECT_EQ(Rng::uniform_bound(0.5), std::uint64_t{1} << 52);
  EXPECT_EQ(Rng::uniform_bound(std::numeric_limits<double>::quiet_NaN()), 0u);
}

TEST(Poisson, DrawBoundsCountAsTheInversion) {
  // The count of a raw draw is the number of bounds at or below its top 53 bits: equal to
  // count_for of its uniform on random draws and on the values either side of every bound.
  for (double mean : {0.05, 1.0, 4.2, 9.99}) {
    const Poisson draw(mean);
    ASSERT_TRUE(draw.inverts());
    const std::span<const std::uint64_t> bounds = draw.draw_bounds();
    const auto count = [&](std::uint64_t m) {
      std::uint64_t c = 0;
      while (m >= bounds[c]) ++c;
      return c;
    };
    const auto uniform = [](std::uint64_t m) { return std::ldexp(static_cast<double>(m), -53); };
    Rng rng(8);
    for (int i = 0; i < 100000; ++i) {
      const std::uint64_t m = rng.next_u64() >> 11;
      ASSERT_EQ(count(m), draw.count_for(uniform(m))) << "mean " << mean;
    }
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      if (bounds[k] >= (std::uint64_t{1} << 53)) continue;
      for (std::uint64_t m : {bounds[k] - 1, bounds[k]})
        EXPECT_EQ(count(m), draw.count_for(uniform(m))) << "mean " << mean << " bound " << k;
    }
    EXPECT_EQ(bounds.back(), std::numeric_limits<std::uint64_t>::max());
  }
}

TEST(Poisson, FillEqualsOneDrawAfterAnother) {
  // Zero (no uniforms used), inversion and rejection means; an empty span draws nothing.
  for (double mean : {0.0, 0.05, 1.0, 9.99, 10.0, 50.0, 1000.0}) {
    const Poisson draw(mean);
    for (std::size_t n : {0, 1, 8000}) {
      Rng a(5, n), b = a;
      std::vector<std::uint32_t> filled(n);
      draw.fill(a, filled);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(filled[i], draw(b)) << "mean " << mean << " draw " << i;
      EXPECT_EQ(a.next_u64(), b.next_u64()) << "mean " << mean << " n " << n;
    }
  }
  // Inverting means: the counts are those of the uniforms drawn in their place.
  for (double mean : {0.05, 1.0, 9.99}) {
    const Poisson draw(mean);
    ASSERT_TRUE(draw.inverts());
    Rng a(7), b = a;
    std::vector<std::uint32_t> counts(8000);
    std::vector<double> u(8000);
    draw.fill(a, counts);
    b.fill_uniform(u);
    for (std::size_t i = 0; i < u.size(); ++i) ASSERT_EQ(draw.count_for(u[i]), counts[i]) << "mean " << mean;
  }
  EXPECT_FALSE(Poisson(0.0).inverts());
  EXPECT_FALSE(Poisson(10.0).inverts());
  // Counts of a mean of 10^10 do not fit 32 bits: refused rather than cut short.
  Rng rng(1);
  std::vector<std::uint32_t> out(4);
  EXPECT_THROW(Poisson(1e10).fill(rng, out), std::overflow_error);
}

TEST(Poisson, ZeroMeanAlwaysZeroAndBadMeansRejected) {
  Rng rng(1);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rng.poisson(0.0), 0u);
  EXPECT_THROW(Poisson(-1.0), std::invalid_argument);
  EXPECT_THROW(Poisson(std::nan("")), std::invalid_argument);
  EXPECT_THROW(Poisson(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(Sampling, WithoutReplacementIsThePermutationPrefix) {
  // Small k (the sparse path) and large k (the dense path) must agree with a full shuffle.
  for (auto [n, k] : {std::pair<std::size_t, std::size_t>{100000, 20}, {1000, 900}, {50, 50}, {10, 0}}) {
    Rng a(9, n), b(9, n);
    const auto sample = a.sample_without_replacement(n, k);
    const auto perm = b.permutation(n);
    ASSERT_EQ(sample.size(), k);
    EXPECT_TRUE(std::equal(sample.begin(), sample.end(), perm.begin())) << n << " " << k;
    EXPECT_EQ(std::set<std::size_t>(sample.begin(), sample.end()).size(), k);
    for (auto s : sample) EXPECT_LT(s, n);
  }
  Rng rng(1);
  EXPECT_THROW(rng.sample_without_replacement(3, 4), std::invalid_argument);
}

TEST(Sampling, EveryIndexEquallyLikely) {
  std::vector<int> chosen(10, 0);
  const int trials = 30000;
  for (int t = 0; t < trials; ++t)
    for (auto i : Rng(4, t).sample_without_replacement(10, 3)) ++chosen[i];
  for (int c : chosen) EXPECT_NEAR(c / double(trials), 0.3, 0.012);
}

TEST(Sampling, ShuffleGivesEveryOrderAlike) {
  std::vector<int> seen(6, 0);
  Rng rng(8);
  for (int t = 0; t < 60000; ++t) {
    std::vector<int> v{0, 1, 2};
    rng.shuffle(v);
    // Index of the permutation among the 6 orders of three items.
    const int code = v[0] * 2 + (v[1] > v[2] ? 1 : 0);
    ++seen[code];
  }
  for (int c : seen) EXPECT_NEAR(c, 10000, 450);
}

TEST(Sampling, BootstrapDrawsWithReplacementInRange) {
  Rng rng(12);
  const auto draws = rng.bootstrap(50, 5000);
  ASSERT_EQ(draws.size(), 5000u);
  std::vector<int> counts(50, 0);
  for (auto d : draws) {
    ASSERT_LT(d, 50u);
    ++counts[d];
  }
  EXPECT_GT(*std::max_element(counts.begin(), counts.end()), 1);  // repeats happen
  EXPECT_GT(std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0; }), 45);
  EXPECT_TRUE(rng.bootstrap(0, 0).empty());
  EXPECT_THROW(rng.bootstrap(0, 1), std::invalid_argument);
}
