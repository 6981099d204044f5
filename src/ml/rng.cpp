#include "ml/rng.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/cpu_features.hpp"

namespace hv::ml {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Rng::Rng(std::uint64_t seed, std::uint64_t stream) {
  // The stream key mixes the seed and the stream index through two rounds of the finaliser so
  // that neighbouring seeds or indices give unrelated states; splitmix64 then fills the state.
  std::uint64_t key = mix64(mix64(seed + kGolden) ^ (stream * 0xD1B54A32D192ED03ULL + kGolden));
  for (auto& word : s_) {
    key += kGolden;
    word = mix64(key);
  }
  if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;  // the all-zero state is a fixed point
}

std::uint64_t Rng::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Rng::uniform() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

std::uint64_t Rng::below(std::uint64_t n) {
  if (n == 0) throw std::invalid_argument("Rng::below: empty range");
  // Lemire's multiply-and-reject: unbiased, usually one draw.
  unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

std::int64_t Rng::integer(std::int64_t lo, std::int64_t hi) {
  if (lo > hi) throw std::invalid_argument("Rng::integer: lo > hi");
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  const std::uint64_t offset = span == UINT64_MAX ? next_u64() : below(span + 1);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + offset);
}

double Rng::normal() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_normal_;
  }
  double u, v, s;
  do {
    u = 2.0 * uniform() - 1.0;
    v = 2.0 * uniform() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double f = std::sqrt(-2.0 * std::log(s) / s);
  spare_normal_ = v * f;
  has_spare_ = true;
  return u * f;
}

std::uint64_t Rng::poisson(double mean) { return Poisson(mean)(*this); }

namespace {

using State = std::array<std::uint64_t, 4>;

// The generator's step without its output. Every operation in it (xor, shift, rotation) is
// linear over the bits of the state.
void advance(State& s) {
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
}

}  // namespace

// k steps at once: being linear, they map a state to the xor of the images of its set bits.
// nibble[p][v] is the image of the state holding v in its bits 4p .. 4p + 3 and nothing else.
struct detail::Jump {
  std::array<std::array<State, 16>, 64> nibble;
};

namespace {

using detail::Jump;

constexpr std::size_t kLanesFrom = 1024, kLanesUpTo = 1 << 14;
// Lengths up to this are built by stepping every bit's image through them; a longer one from
// shorter ones (stepping costs 256 steps per draw of the length, joining two lengths about
// 256 jumps).
constexpr std::size_t kStepUpTo = 128;
// Jump lengths kept; meeting more starts the cache again.
constexpr std::size_t kJumpsKept = 64;

State jumped(const State& s, const Jump& jump);
std::shared_ptr<const Jump> jump_of(std::size_t k);

// The table of a jump whose bit images are given: nibble value v maps to the xor of the
// images of its set bits.
std::unique_ptr<Jump> from_bit_images(const std::array<State, 256>& bit) {
  auto jump = std::make_unique<Jump>();
  for (std::size_t p = 0; p < 64; ++p) {
    jump->nibble[p][0] = State{};
    for (std::size_t v = 1; v < 16; ++v) {
      const std::size_t low = static_cast<std::size_t>(std::countr_zero(v));
      const State& rest = jump->nibble[p][v & (v - 1)];
      const State& b = bit[4 * p + low];
      for (std::size_t w = 0; w < 4; ++w) jump->nibble[p][v][w] = rest[w] ^ b[w];
    }
  }
  return jump;
}

std::unique_ptr<Jump> build_jump(std::size_t k) {
  std::array<State, 256> bit;
  if (k <= kStepUpTo) {
    for (std::size_t j = 0; j < 256; ++j) {
      State s{};
      s[j / 64] = std::uint64_t{1} << (j % 64);
      for (std::size_t i = 0; i < k; ++i) advance(s);
      bit[j] = s;
    }
  } else if (k % 2 == 0) {
    // Each bit's image after k / 2 steps, taken k / 2 steps further.
    const std::shared_ptr<const Jump> half = jump_of(k / 2);
    for (std::size_t j = 0; j < 256; ++j)
      bit[j] = jumped(half->nibble[j / 4][std::size_t{1} << (j % 4)], *half);
  } else {
    // One step past each bit's image after k - 1 steps.
    const std::shared_ptr<const Jump> before = jump_of(k - 1);
    for (std::size_t j = 0; j < 256; ++j) {
      bit[j] = before->nibble[j / 4][std::size_t{1} << (j % 4)];
      advance(bit[j]);
    }
  }
  return from_bit_images(bit);
}

// One table per length for the whole process: the tables depend on the length alone, and
// the threads of one run (the challenges, for one) meet the same few lengths. A length is
// built once, by the first thread to ask; the others wait for it. A table dropped from a full
// cache lives on while a caller still holds it.
std::shared_ptr<const Jump> jump_of(std::size_t k) {
  struct Entry {
    std::once_flag built;
    std::unique_ptr<Jump> jump;
  };
  static std::mutex mutex;
  static std::map<std::size_t, std::shared_ptr<Entry>> cache;
  std::shared_ptr<Entry> entry;
  {
    const std::lock_guard lock(mutex);
    if (cache.size() >= kJumpsKept && !cache.contains(k)) cache.clear();
    std::shared_ptr<Entry>& slot = cache[k];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  std::call_once(entry->built, [&] { entry->jump = build_jump(k); });
  return std::shared_ptr<const Jump>(entry, entry->jump.get());
}

State jumped(const State& s, const Jump& jump) {
  State out{};
  for (std::size_t p = 0; p < 64; ++p) {
    const State& image = jump.nibble[p][(s[p / 16] >> (4 * (p % 16))) & 0xF];
    for (std::size_t w = 0; w < 4; ++w) out[w] ^= image[w];
  }
  return out;
}

using U64x4 = std::uint64_t __attribute__((vector_size(32)));
using F64x4 = double __attribute__((vector_size(32)));

// Four copies of the generator side by side, lane k filling out[k * q, (k + 1) * q) from state
// lanes[.][k]: each value is the one uniform() gives, converted exactly (the 53 random bits as
// twice their top 52, read through the exponent of 2^52, plus the last bit).
template <int>
[[gnu::always_inline]] inline void fill_lanes(U64x4 (&s)[4], double* out, std::size_t q) {
  const U64x4 exponent = {0x4330000000000000ULL, 0x4330000000000000ULL, 0x4330000000000000ULL,
                          0x4330000000000000ULL};
  for (std::size_t i = 0; i < q; ++i) {
    U64x4 r = (s[1] << 2) + s[1];
    r = (r << 7) | (r >> 57);
    r = (r << 3) + r;
    const F64x4 top = reinterpret_cast<F64x4>((r >> 12) | exponent) - 0x1.0p52;
    const F64x4 last = reinterpret_cast<F64x4>(((r >> 11) & 1) | exponent) - 0x1.0p52;
    const F64x4 v = (top * 2.0 + last) * 0x1.0p-53;
    out[i] = v[0];
    out[q + i] = v[1];
    out[2 * q + i] = v[2];
    out[3 * q + i] = v[3];
    const U64x4 t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 45) | (s[3] >> 19);
  }
}

[[gnu::target("avx2")]] void fill_lanes_wide(U64x4 (&s)[4], double* out, std::size_t q) { fill_lanes<1>(s, out, q); }
void fill_lanes_portable(U64x4 (&s)[4], double* out, std::size_t q) { fill_lanes<0>(s, out, q); }

}  // namespace

void Rng::discard(std::size_t n) {
  State s{s_[0], s_[1], s_[2], s_[3]};
  if (n < kLanesFrom) {
    for (std::size_t i = 0; i < n; ++i) advance(s);
  } else {
    // In pieces of at most kLanesUpTo, as fill_uniform goes, so the same few lengths serve.
    const std::shared_ptr<const Jump> piece = jump_of(kLanesUpTo);
    for (; n > kLanesUpTo; n -= kLanesUpTo) s = jumped(s, *piece);
    s = jumped(s, *jump_of(n));
  }
  for (std::size_t w = 0; w < 4; ++w) s_[w] = s[w];
}

std::uint64_t Rng::uniform_bound(double x) {
  // uniform() is m 2^-53 for the top 53 bits m, exactly, so uniform() < x when m < x 2^53, the
  // scaling being exact too; for a whole number m that is m < ceil(x 2^53).
  const double scaled = x * 0x1.0p53;
  if (!(scaled > 0.0)) return 0;
  if (scaled >= 0x1.0p53) return std::uint64_t{1} << 53;
  return static_cast<std::uint64_t>(std::ceil(scaled));
}

namespace {

// Eight jumps side by side: their table look-ups do not wait for one another.
void jumped8(std::array<State, 8>& s, const Jump& jump) {
  std::array<State, 8> out{};
  for (std::size_t p = 0; p < 64; ++p) {
    const std::size_t word = p / 16, shift = 4 * (p % 16);
    for (std::size_t k = 0; k < 8; ++k) {
      const State& image = jump.nibble[p][(s[k][word] >> shift) & 0xF];
      for (std::size_t w = 0; w < 4; ++w) out[k][w] ^= image[w];
    }
  }
  s = out;
}

// A length below this is cheaper stepped than jumped (a jump costs about as much as 64 steps).
constexpr std::size_t kJumpFrom = 64;

// `s` moved on n draws: by `jump` (the table of n draws) when there is one, else step by step.
State moved_on(State s, std::size_t n, const Jump* jump) {
  if (jump) return jumped(s, *jump);
  for (std::size_t i = 0; i < n; ++i) advance(s);
  return s;
}

}  // namespace

RngBlocks::RngBlocks(const Rng& from, std::size_t size) : size_(size), q_(size / 8) {
  if (size_ >= kJumpFrom) block_ = jump_of(size_);
  if (q_ >= kJumpFrom) lane_ = jump_of(q_);
  start_[0] = {from.s_[0], from.s_[1], from.s_[2], from.s_[3]};
  for (std::size_t k = 1; k < 8; ++k) start_[k] = moved_on(start_[k - 1], q_, lane_.get());
}

RngLanes RngBlocks::lanes() const {
  RngLanes out;
  for (std::size_t w = 0; w < 4; ++w)
    for (std::size_t k = 0; k < 8; ++k) out.s[w][k] = start_[k][w];
  return out;
}

void RngBlocks::tail(std::span<std::uint64_t> out) const {
  // The tail starts where the last lane ends.
  Rng rng;
  const State s = moved_on(start_[7], q_, lane_.get());
  for (std::size_t w = 0; w < 4; ++w) rng.s_[w] = s[w];
  for (auto& x : out) x = rng.next_u64();
}

void RngBlocks::next() {
  if (block_) {
    jumped8(start_, *block_);
  } else {
    for (auto& lane : start_) lane = moved_on(lane, size_, nullptr);
  }
}

void RngBlocks::place(Rng& rng) const {
  for (std::size_t w = 0; w < 4; ++w) rng.s_[w] = start_[0][w];
}

void Rng::fill_uniform(std::span<double> out) {
  // Below kLanesFrom values the jumps cost more than they save; a longer span goes in pieces of
  // at most kLanesUpTo, so that few jump lengths are ever built.
  while (out.size() > kLanesUpTo) {
    fill_uniform(out.first(kLanesUpTo));
    out = out.subspan(kLanesUpTo);
  }
  if (out.size() < kLanesFrom) {
    for (double& x : out) x = uniform();
    return;
  }
  // Lane k starts k * q draws further on the same stream, so the lanes together draw exactly
  // the values one generator would, in order; the last lane ends where it would.
  const std::size_t q = out.size() / 4;
  const std::shared_ptr<const Jump> jump = jump_of(q);
  State lane[4];
  lane[0] = {s_[0], s_[1], s_[2], s_[3]};
  for (int k = 1; k < 4; ++k) lane[k] = jumped(lane[k - 1], *jump);
  U64x4 s[4];
  for (std::size_t w = 0; w < 4; ++w) s[w] = U64x4{lane[0][w], lane[1][w], lane[2][w], lane[3][w]};
  if (core::cpu_has_avx2()) fill_lanes_wide(s, out.data(), q);
  else fill_lanes_portable(s, out.data(), q);
  for (std::size_t w = 0; w < 4; ++w) s_[w] = s[w][3];
  for (std::size_t i = 4 * q; i < out.size(); ++i) out[i] = uniform();
}

std::vector<std::size_t> Rng::sample_without_replacement(std::size_t n, std::size_t k) {
  if (k > n) throw std::invalid_argument("Rng::sample_without_replacement: k > n");
  std::vector<std::size_t> out(k);
  if (k == 0) return out;
  if (k * 8 >= n) {  // dense: a partial Fisher–Yates over the whole index range
    std::vector<std::size_t> idx(n);
    for (std::size_t i = 0; i < n; ++i) idx[i] = i;
    for (std::size_t i = 0; i < k && i + 1 < n; ++i) {
      const std::size_t j = i + static_cast<std::size_t>(below(n - i));
      std::swap(idx[i], idx[j]);
    }
    std::copy(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k), out.begin());
    return out;
  }
  // sparse: the same swaps, remembering only the displaced positions
  std::unordered_map<std::size_t, std::size_t> moved;
  moved.reserve(2 * k);
  auto at = [&](std::size_t i) {
    auto it = moved.find(i);
    return it == moved.end() ? i : it->second;
  };
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t j = i + static_cast<std::size_t>(below(n - i));
    const std::size_t vi = at(i), vj = at(j);
    out[i] = vj;
    moved[j] = vi;
  }
  return out;
}

std::vector<std::size_t> Rng::bootstrap(std::size_t n, std::size_t k) {
  std::vector<std::size_t> out(k);
  if (k == 0) return out;
  if (n == 0) throw std::invalid_argument("Rng::bootstrap: empty population");
  for (auto& x : out) x = static_cast<std::size_t>(below(n));
  return out;
}

std::vector<std::size_t> Rng::permutation(std::size_t n) {
  std::vector<std::size_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = i;
  shuffle(idx);
  return idx;
}

Poisson::Poisson(double mean) : mean_(mean) {
  if (!(mean >= 0.0) || !std::isfinite(mean)) throw std::invalid_argument("Poisson: bad mean");
  if (mean == 0.0) return;
  if (mean < 10.0) {
    // The cumulative sums of the probabilities e^-m m^k / k!, each term from the last, stopping
    // where adding the next term no longer changes the sum. A uniform at or above the last sum
    // counts one past it.
    double p = std::exp(-mean);
    double cdf = p;
    cdf_.push_back(cdf);
    for (std::uint64_t k = 1;; ++k) {
      p *= mean / static_cast<double>(k);
      const double next = cdf + p;
      if (next == cdf) break;
      cdf = next;
      cdf_.push_back(cdf);
    }
    cdf_.push_back(std::numeric_limits<double>::infinity());
    for (double c : cdf_) bounds_.push_back(Rng::uniform_bound(c));
    bounds_.back() = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t g = 0; g < kGuide; ++g)  // walked from 0, as the guide is still all zero
      guide_[g] = static_cast<std::uint32_t>(invert(static_cast<double>(g) / kGuide));
  } else {
    slam_ = std::sqrt(mean);
    loglam_ = std::log(mean);
    b_ = 0.931 + 2.53 * slam_;
    a_ = -0.059 + 0.02483 * b_;
    invalpha_ = 1.1239 + 1.1328 / (b_ - 3.4);
    vr_ = 0.9277 - 3.6224 / (b_ - 2.0);
  }
}

std::uint64_t Poisson::operator()(Rng& rng) const {
  if (mean_ == 0.0) return 0;
  if (mean_ < 10.0) return invert(rng.uniform());
  return reject(rng);
}

void Poisson::fill(Rng& rng, std::span<std::uint32_t> out) const {
  if (mean_ == 0.0) {
    std::fill(out.begin(), out.end(), 0u);
  } else if (mean_ < 10.0) {
    // One uniform per count, drawn in bulk into a buffer the thread keeps.
    thread_local std::vector<double> u;
    u.resize(out.size());
    rng.fill_uniform(u);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(invert(u[i]));
  } else {
    for (auto& c : out) {
      const std::uint64_t k = reject(rng);
      if (k > std::numeric_limits<std::uint32_t>::max())
        throw std::overflow_error("Poisson::fill: count does not fit 32 bits");
      c = static_cast<std::uint32_t>(k);
    }
  }
}

// PTRS (Hörmann 1993), transformed rejection with squeeze.
std::uint64_t Poisson::reject(Rng& rng) const {
  for (;;) {
    const double u = rng.uniform() - 0.5;
    const double v = rng.uniform();
    const double us = 0.5 - std::fabs(u);
    const double kf = std::floor((2.0 * a_ / us + b_) * u + mean_ + 0.43);
    if (us >= 0.07 && v <= vr_) return static_cast<std::uint64_t>(kf);
    if (kf < 0.0 || (us < 0.013 && v > us)) continue;
    const double lhs = std::log(v) + std::log(invalpha_) - std::log(a_ / (us * us) + b_);
    const double rhs = -mean_ + kf * loglam_ - std::lgamma(kf + 1.0);
    if (lhs <= rhs) return static_cast<std::uint64_t>(kf);
  }
}

}  // namespace hv::ml
