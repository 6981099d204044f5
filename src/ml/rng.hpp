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
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace hv::ml {

// Eight copies of the generator side by side, one per 64-bit lane, for loops that take a block
// of draws eight at a time (see RngBlocks).
using U64x8 = std::uint64_t __attribute__((vector_size(64)));
struct RngLanes {
  U64x8 s[4];
};

// Every lane's next raw output (what next_u64 gives), then its step. Inlined into a loop built
// for wide vectors this is a dozen vector instructions for eight draws.
[[gnu::always_inline]] inline void next_u64(RngLanes& g, U64x8& out) {
  U64x8 r = (g.s[1] << 2) + g.s[1];
  r = (r << 7) | (r >> 57);
  out = (r << 3) + r;
  const U64x8 t = g.s[1] << 17;
  g.s[2] ^= g.s[0];
  g.s[3] ^= g.s[1];
  g.s[1] ^= g.s[2];
  g.s[0] ^= g.s[3];
  g.s[2] ^= t;
  g.s[3] = (g.s[3] << 45) | (g.s[3] >> 19);
}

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
  // uniform() < x exactly when the top 53 bits of the raw draw (next_u64() >> 11) are below
  // this bound, so a loop on raw draws can compare whole numbers.
  static std::uint64_t uniform_bound(double x);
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
  friend class RngBlocks;
  std::uint64_t s_[4];
  double spare_normal_ = 0.0;
  bool has_spare_ = false;
};

namespace detail {
struct Jump;
}

// Runs of `size` draws in a row, each handed out as eight lanes and a tail: block b is draws
// b size .. (b + 1) size - 1 counted from where the generator stood. With q = size / 8, lane k
// makes the block's draws k q .. k q + q - 1, in order, as next_u64(lanes, out) is called q
// times, and the tail the last size - 8 q. Moving on to the next block costs eight jumps side
// by side, whether or not the block was drawn.
class RngBlocks {
public:
  RngBlocks(const Rng& from, std::size_t size);
  // The current block's lanes, each at its first draw.
  RngLanes lanes() const;
  // The current block's tail: its first out.size() draws (at most size - 8 q).
  void tail(std::span<std::uint64_t> out) const;
  // On to the next block.
  void next();
  // Puts `rng` at the start of the current block.
  void place(Rng& rng) const;

private:
  std::size_t size_, q_;
  std::array<std::array<std::uint64_t, 4>, 8> start_;  // the current block's first state of each lane
  std::shared_ptr<const detail::Jump> block_, lane_;  // jumps of size and of q draws (if long)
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
  // For an inverting sampler, the count of a raw draw r is the number of these bounds at or
  // below r >> 11: one per cumulative probability (Rng::uniform_bound of it), then one above
  // every draw, where a scan up the list stops.
  std::span<const std::uint64_t> draw_bounds() const { return bounds_; }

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
  std::vector<std::uint64_t> bounds_;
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
