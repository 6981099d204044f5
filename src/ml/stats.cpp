#include "ml/stats.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace hv::ml {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

bool has_nan(std::span<const double> v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// Linear interpolation at fraction t of the way from the sorted value a to the next one, b.
double interpolate(double a, double b, double t) {
  // Interpolate from the nearer end so that t = 0 and t = 1 return the values exactly.
  const double span = b - a;
  // Finite ends of opposite sign near the ends of the range: their difference overflows, but a
  // weighted sum of the two stays inside them.
  if (!std::isfinite(span) && std::isfinite(a) && std::isfinite(b)) return a * (1.0 - t) + b * t;
  return t < 0.5 ? a + span * t : b - span * (1.0 - t);
}

void check_q(double q) {
  if (!(q >= 0.0 && q <= 100.0)) throw std::invalid_argument("percentile outside 0..100");
}

// An unsigned integer whose order is the numeric order of the (non-NaN) double: positive values
// get the sign bit set, negative ones have every bit flipped. -0.0 is folded into 0.0 first, so
// equal values always have equal keys.
std::uint64_t order_key(double v) {
  // -0.0 + 0.0 is 0.0; the flip is all ones for a negative value, the sign bit alone otherwise.
  const auto bits = std::bit_cast<std::uint64_t>(v + 0.0);
  const auto flip = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63) | (std::uint64_t{1} << 63);
  return bits ^ flip;
}

// Sorts the keys ascending and carries the row numbers along: a least-significant-digit radix
// sort over bytes, skipping the bytes every key shares (the sign and exponent of values on one
// scale). Rows of equal keys may end in any order; the caller treats them as one tie.
template <class Row>
void sort_by_key(std::vector<std::uint64_t>& keys, std::vector<Row>& rows) {
  const std::size_t n = keys.size();
  if (n < 2) return;
  std::array<std::array<std::size_t, 256>, 8> count{};
  for (std::uint64_t key : keys)
    for (std::size_t b = 0; b < 8; ++b) ++count[b][(key >> (8 * b)) & 0xFF];
  std::vector<std::uint64_t> keys_to(n);
  std::vector<Row> rows_to(n);
  for (std::size_t b = 0; b < 8; ++b) {
    const int shift = static_cast<int>(8 * b);
    if (count[b][(keys[0] >> shift) & 0xFF] == n) continue;  // every key has this byte
    std::array<std::size_t, 256> at;
    std::size_t sum = 0;
    for (std::size_t d = 0; d < 256; ++d) {
      at[d] = sum;
      sum += count[b][d];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t to = at[(keys[i] >> shift) & 0xFF]++;
      keys_to[to] = keys[i];
      rows_to[to] = rows[i];
    }
    keys.swap(keys_to);
    rows.swap(rows_to);
  }
}

// Percentile ranks (see percentile_rank) with row numbers of type Row.
template <class Row>
std::vector<double> ranks(std::span<const double> values) {
  std::vector<double> out(values.size(), kNaN);
  std::vector<std::uint64_t> keys;
  std::vector<Row> rows;
  keys.reserve(values.size());
  rows.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) continue;
    keys.push_back(order_key(values[i]));
    rows.push_back(static_cast<Row>(i));
  }
  sort_by_key(keys, rows);
  const std::size_t m = keys.size();
  const double count = static_cast<double>(m);
  for (std::size_t first = 0; first < m;) {
    std::size_t last = first;
    while (last + 1 < m && keys[last + 1] == keys[first]) ++last;
    // Positions first..last hold ranks first+1..last+1; every tie gets their mean.
    const double rank = (static_cast<double>(first + last) / 2.0 + 1.0) / count;
    for (std::size_t j = first; j <= last; ++j) out[rows[j]] = rank;
    first = last + 1;
  }
  return out;
}

// The values at ranks ks (ascending, distinct) of v[0 .. n), which has no NaN: each selection
// leaves every larger value after it, so the next one searches only the rest.
void select_in_place(double* v, std::size_t n, std::span<const std::size_t> ks, double* out) {
  std::size_t settled = 0;
  for (std::size_t j = 0; j < ks.size(); ++j) {
    const std::size_t k = ks[j];
    if (k == settled) std::iter_swap(v + settled, std::min_element(v + settled, v + n));
    else std::nth_element(v + settled, v + k, v + n);
    out[j] = v[k];
    settled = k + 1;
  }
}

constexpr int kDigitBits = 12;
constexpr std::size_t kDirectSelection = std::size_t{1} << 15;  // fewer values: select directly

// One place per wanted digit, kept in registers: every value is written at each place and
// moves on the place of its own digit only.
template <std::size_t W, class Digit, class Wanted>
void gather_digits(std::span<const double> values, const Digit& digit, const std::vector<Wanted>& wanted, double* to) {
  std::array<std::size_t, W> at, want;
  for (std::size_t w = 0; w < W; ++w) {
    at[w] = wanted[w].begin;
    want[w] = wanted[w].digit;
  }
  for (double x : values) {
    const std::size_t d = digit(x);
    for (std::size_t w = 0; w < W; ++w) {
      to[at[w]] = x;
      at[w] += d == want[w];
    }
  }
}

// The values at ranks ks (ascending, distinct) of the values. One pass finds the smallest and
// largest order key; the keys' offsets from the smallest, cut to their top 12 significant bits,
// are digits in value order that spread the values over all 4096 of them whatever their scale.
// A second pass counts the values per digit, which places each wanted rank in a digit; a third
// gathers the values of those digits only, and each digit is searched the same way (or directly
// when small). Values that are all equal (a tie the size of the input, common in the columns
// of a grid) are answered after the first pass.
// False, with nothing selected, when the values hold a NaN, which the first pass sees.
bool select_by_digits(std::span<const double> values, std::span<const std::size_t> ks, double* out) {
  const std::size_t n = values.size();
  if (n < kDirectSelection) {
    std::vector<double> v(values.begin(), values.end());
    select_in_place(v.data(), n, ks, out);
    return true;
  }
  // The extremes as doubles, four running side by side (a NaN compares false and is looked
  // for on its own); the order keys keep the order, so theirs are the extremes' keys.
  std::array<double, 4> low, high;
  low.fill(kInf);
  high.fill(-kInf);
  bool any_nan = false;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t l = 0; l < 4; ++l) {
      const double x = values[i + l];
      low[l] = x < low[l] ? x : low[l];
      high[l] = x > high[l] ? x : high[l];
      any_nan |= x != x;
    }
  for (; i < n; ++i) {
    low[0] = values[i] < low[0] ? values[i] : low[0];
    high[0] = values[i] > high[0] ? values[i] : high[0];
    any_nan |= values[i] != values[i];
  }
  if (any_nan) return false;
  const std::uint64_t lowest = order_key(std::min({low[0], low[1], low[2], low[3]}));
  const std::uint64_t highest = order_key(std::max({high[0], high[1], high[2], high[3]}));
  if (lowest == highest) {
    std::fill_n(out, ks.size(), values[0]);
    return true;
  }
  const int shift = std::max(0, static_cast<int>(std::bit_width(highest - lowest)) - kDigitBits);
  auto digit = [lowest, shift](double x) { return static_cast<std::size_t>((order_key(x) - lowest) >> shift); };
  // Four counts per digit, taken in turn, so that a run of values of one digit does not wait
  // on its own count.
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::vector<std::uint32_t> counts(4 * kDigits, 0);
  i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t c = 0; c < 4; ++c) ++counts[c * kDigits + digit(values[i + c])];
  for (; i < n; ++i) ++counts[digit(values[i])];
  std::vector<std::size_t> count(kDigits);
  for (std::size_t d = 0; d < kDigits; ++d)
    count[d] = std::size_t{counts[d]} + counts[kDigits + d] + counts[2 * kDigits + d] + counts[3 * kDigits + d];
  // The wanted digits, each with the ranks it holds (counted within it); slot[d] numbers them
  // from 1, 0 meaning a digit no rank falls in.
  struct Wanted {
    std::size_t digit, begin;  // the digit and where its values are gathered
    std::vector<std::size_t> ks;
  };
  std::vector<Wanted> wanted;
  std::vector<std::uint8_t> slot(kDigits, 0);
  std::size_t below = 0, d = 0, gathered = 0;
  for (std::size_t k : ks) {
    while (below + count[d] <= k) below += count[d++];
    if (wanted.empty() || wanted.back().digit != d) {
      wanted.push_back({d, gathered, {}});
      gathered += count[d];
      slot[d] = static_cast<std::uint8_t>(wanted.size());
    }
    wanted.back().ks.push_back(k - below);
  }
  // Each wanted digit's values are followed by one spare place: with a few wanted digits every
  // value is written to each of them, and only those of its digit move the place on.
  std::vector<double> to(gathered + wanted.size());
  for (std::size_t w = 0; w < wanted.size(); ++w) wanted[w].begin += w;
  switch (wanted.size()) {
    case 1: gather_digits<1>(values, digit, wanted, to.data()); break;
    case 2: gather_digits<2>(values, digit, wanted, to.data()); break;
    case 3: gather_digits<3>(values, digit, wanted, to.data()); break;
    case 4: gather_digits<4>(values, digit, wanted, to.data()); break;
    default: {
      std::vector<std::size_t> at(wanted.size() + 1, 0);
      for (std::size_t w = 0; w < wanted.size(); ++w) at[w + 1] = wanted[w].begin;
      for (double x : values)
        if (const std::size_t s = slot[digit(x)]; s != 0) to[at[s]++] = x;
    }
  }
  for (const Wanted& w : wanted) {
    select_by_digits(std::span<const double>(&to[w.begin], count[w.digit]), w.ks, out);
    out += w.ks.size();
  }
  return true;
}

// The values at ranks ks (ascending, distinct, each below the count) of values without NaN.
bool has_negative_zero(std::span<const double> values) {
  return std::any_of(values.begin(), values.end(), [](double x) { return x == 0.0 && std::signbit(x); });
}

// Nothing when the values hold a NaN.
std::optional<std::vector<double>> order_statistics(std::span<const double> values, std::span<const std::size_t> ks) {
  std::vector<double> out(ks.size());
  // More than 255 ranks would overflow the digit slots; the callers ask for a handful.
  if (ks.size() > 255 || values.size() < kDirectSelection) {
    if (has_nan(values)) return std::nullopt;
    std::vector<double> v(values.begin(), values.end());
    select_in_place(v.data(), v.size(), ks, out.data());
    return out;
  }
  if (!select_by_digits(values, ks, out.data())) return std::nullopt;
  // 0.0 and -0.0 are one value to the digits, but not to the output: a zero selected from
  // values holding -0.0 is selected from a full copy, whose order gives it its sign.
  if (std::any_of(out.begin(), out.end(), [](double x) { return x == 0.0; }) && has_negative_zero(values)) {
    std::vector<double> v(values.begin(), values.end());
    select_in_place(v.data(), v.size(), ks, out.data());
  }
  return out;
}

}  // namespace

double mean(std::span<const double> values) {
  if (values.empty()) return kNaN;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double pstdev(std::span<const double> values) {
  if (values.empty()) return kNaN;
  const double m = mean(values);
  double ss = 0.0;
  for (double x : values) ss += (x - m) * (x - m);
  return std::sqrt(ss / static_cast<double>(values.size()));
}

namespace {

// The median from the middle order statistics (the upper one alone for an odd count).
double median_of(std::span<const double> values, double a, double b) {
  const std::size_t mid = values.size() / 2;
  if (values.size() % 2 == 1) return b;
  if ((a == 0.0 || b == 0.0) && has_negative_zero(values)) {
    // The signs of zeros as the middle of a full copy has them: the lower middle is the
    // largest value before the upper one.
    std::vector<double> v(values.begin(), values.end());
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    b = v[mid];
    a = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
  }
  // (a + b) / 2, the mean as it is usually computed: interpolating from one end,
  // b - (b - a) / 2, differs in the last place and flips some roundings to two decimals.
  const double sum = a + b;
  // Two finite values whose sum overflows: halving first keeps their mean finite.
  if (!std::isfinite(sum) && std::isfinite(a) && std::isfinite(b)) return a / 2.0 + b / 2.0;
  return sum / 2.0;
}

// The order statistics percentile q reads, for m values.
void percentile_ranks(double q, std::size_t m, std::vector<std::size_t>& wanted) {
  const auto i = static_cast<std::size_t>(std::floor(q / 100.0 * static_cast<double>(m - 1)));
  wanted.push_back(i);
  if (i + 1 < m) wanted.push_back(i + 1);
}

// Percentile q of m values from their order statistics, v(k) being the k-th smallest.
template <class At>
double percentile_of(double q, std::size_t m, const At& v) {
  const double pos = q / 100.0 * static_cast<double>(m - 1);
  const double lower = std::floor(pos);
  const auto i = static_cast<std::size_t>(lower);
  return i + 1 >= m ? v(m - 1) : interpolate(v(i), v(i + 1), pos - lower);
}

// The median (unless `with_median` is false) and the percentiles qs from one selection of
// the order statistics they read, from values that are not empty; nothing when they hold a NaN.
std::optional<std::vector<double>> select_summary(std::span<const double> values, bool with_median,
                                                  std::span<const double> qs) {
  const std::size_t m = values.size(), mid = m / 2;
  std::vector<std::size_t> wanted;
  if (with_median) {
    wanted.push_back(mid);
    if (m % 2 == 0) wanted.push_back(mid - 1);
  }
  for (double q : qs) percentile_ranks(q, m, wanted);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  const std::optional<std::vector<double>> found = order_statistics(values, wanted);
  if (!found) return std::nullopt;
  const std::vector<double>& selected = *found;
  auto v = [&](std::size_t k) {
    return selected[static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), k) - wanted.begin())];
  };
  std::vector<double> out;
  out.reserve(qs.size() + 1);
  if (with_median) out.push_back(median_of(values, m % 2 == 0 ? v(mid - 1) : v(mid), v(mid)));
  for (double q : qs) out.push_back(percentile_of(q, m, v));
  return out;
}

}  // namespace

double median(std::span<const double> values) {
  if (values.empty()) return kNaN;
  const std::optional<std::vector<double>> out = select_summary(values, true, {});
  return out ? (*out)[0] : kNaN;
}

std::vector<double> median_and_percentiles(std::span<const double> values, std::span<const double> qs) {
  for (double q : qs) check_q(q);
  if (values.empty()) return std::vector<double>(qs.size() + 1, kNaN);
  std::optional<std::vector<double>> found = select_summary(values, true, qs);
  if (!found) return std::vector<double>(qs.size() + 1, kNaN);
  std::vector<double> out = std::move(*found);
  // A zero's sign follows the selections made for it: with -0.0 among the values, each is
  // selected on its own, as median and percentiles do.
  if (std::any_of(out.begin(), out.end(), [](double x) { return x == 0.0; }) && has_negative_zero(values)) {
    out = {median(values)};
    const std::vector<double> p = percentiles(values, qs);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

double percentile(std::span<const double> values, double q) {
  const double qs[1] = {q};
  return percentiles(values, qs)[0];
}

std::vector<double> percentiles(std::span<const double> values, std::span<const double> qs) {
  for (double q : qs) check_q(q);
  if (values.empty()) return std::vector<double>(qs.size(), kNaN);
  std::optional<std::vector<double>> out = select_summary(values, false, qs);
  return out ? std::move(*out) : std::vector<double>(qs.size(), kNaN);
}

std::vector<double> percentile_rank(std::span<const double> values) {
  // 32-bit row numbers keep the sort's memory traffic down; longer inputs take 64-bit ones.
  if (values.size() <= std::numeric_limits<std::uint32_t>::max()) return ranks<std::uint32_t>(values);
  return ranks<std::size_t>(values);
}

}  // namespace hv::ml
