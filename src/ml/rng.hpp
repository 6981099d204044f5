#pragma once
// The project's one source of randomness: xoshiro256** seeded through splitmix64, with our own
// uniform, integer, normal and Poisson draws, sampling without replacement, bootstrap draws and
// shuffles. Only integer arithmetic and IEEE-exact operations decide uniform, integer, sampling,
// bootstrap and shuffle output, so those streams are identical on every compiler and platform.
// Normal and Poisson draws additionally call exp/log/lgamma from the C library.
//
// Independent streams: Rng(seed, index) gives each tree, restart or shuffle its own generator,
// so results never depend on how work is spread across threads.
//
// Draw in separate statements: f(rng.uniform(), rng.uniform()) evaluates its arguments in an
// order that differs between compilers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace hv::ml {

class Rng {
public:
  // Stream `stream` of the generator family keyed by `seed`.
  explicit Rng(std::uint64_t seed = 42, std::uint64_t stream = 0);

  // Next raw 64-bit output.
  std::uint64_t next_u64();
  // Uniform double in [0, 1) with 53 random bits.
  double uniform();
  // Unbiased uniform integer in [0, n); n must be positive.
  std::uint64_t below(std::uint64_t n);
  // Unbiased uniform integer in [lo, hi], both ends included; lo <= hi.
  std::int64_t integer(std::int64_t lo, std::int64_t hi);
  // Standard normal (Marsaglia polar method; the spare value is kept for the next call).
  double normal();
  // Poisson count with the given mean (>= 0). Builds a sampler (for means below 10 its table)
  // each call; loops with a fixed mean should keep a `Poisson` instead.
  std::uint64_t poisson(double mean);

  // Fills `out` with uniform [0, 1) numbers in order.
  void fill_uniform(std::span<double> out);
  // Moves on as n draws would, without making them (a long stretch by a jump-ahead).
  void discard(std::size_t n);
  // k distinct indices of [0, n) in random order; k <= n. Equals the first k entries of
  // `permutation(n)` drawn from the same generator state.
  std::vector<std::size_t> sample_without_replacement(std::size_t n, std::size_t k);
  // k indices of [0, n) drawn with replacement (n > 0 unless k == 0).
  std::vector<std::size_t> bootstrap(std::size_t n, std::size_t k);
  // A random permutation of 0..n-1.
  std::vector<std::size_t> permutation(std::size_t n);

  // Fisher–Yates shuffle in place: for i = 0..n-2 swap item i with a uniform pick of i..n-1.
  template <class T>
  void shuffle(std::span<T> items) {
    const std::size_t n = items.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const std::size_t j = i + static_cast<std::size_t>(below(n - i));
      using std::swap;
      swap(items[i], items[j]);
    }
  }
  template <class T>
  void shuffle(std::vector<T>& items) { shuffle(std::span<T>(items)); }

private:
  std::uint64_t s_[4];
  double spare_normal_ = 0.0;
  bool has_spare_ = false;
};

// Poisson sampler for one mean: inversion for means below 10, Hörmann's transformed rejection
// with squeeze (PTRS) for larger means. Exact in distribution for every mean.
class Poisson {
public:
  explicit Poisson(double mean);
  std::uint64_t operator()(Rng& rng) const;
  // Fills `out` with draws, equal to calling operator() out.size() times in order. Throws
  // std::overflow_error if a count exceeds 32 bits (only possible for means near 2^32).
  void fill(Rng& rng, std::span<std::uint32_t> out) const;
  double mean() const { return mean_; }
  // Whether each draw is the inversion of one uniform (a mean above 0 and below 10); then
  // count_for(u) is the count a uniform u gives, and fill's counts are count_for of the values
  // fill_uniform draws in their place. The count never falls as u grows.
  bool inverts() const { return mean_ > 0.0 && mean_ < 10.0; }
  std::uint64_t count_for(double u) const { return invert(u); }

private:
  // Inversion: the count is the number of cumulative probabilities at or below one uniform. The
  // guide holds that number at u = g / kGuide; since u is at least that, the walk may start
  // there, and it usually stops at once.
  std::uint64_t invert(double u) const {
    std::uint64_t k = guide_[static_cast<std::size_t>(u * kGuide)];
    while (u >= cdf_[k]) ++k;
    return k;
  }
  std::uint64_t reject(Rng& rng) const;

  double mean_;
  // inversion: P(X <= 0), P(X <= 1), ... until the tail vanishes in double precision, then a
  // sentinel above every uniform
  std::vector<double> cdf_;
  static constexpr std::size_t kGuide = 128;  // a power of two, so u * kGuide is exact
  std::array<std::uint32_t, kGuide> guide_{};
  // PTRS constants
  double slam_ = 0.0, loglam_ = 0.0, b_ = 0.0, a_ = 0.0, invalpha_ = 0.0, vr_ = 0.0;
};

// The splitmix64 finaliser: a bijective 64-bit mix, also used to derive stream keys.
inline std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace hv::ml
