#include "ml/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace hv::ml {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool has_nan(std::span<const double> v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

// Linear interpolation at fractional position q * (m - 1) of the sorted values.
double interpolate_sorted(const std::vector<double>& sorted, double q) {
  const double pos = q * static_cast<double>(sorted.size() - 1);
  const double lower = std::floor(pos);
  const auto i = static_cast<std::size_t>(lower);
  if (i + 1 >= sorted.size()) return sorted.back();
  const double t = pos - lower;
  const double a = sorted[i], b = sorted[i + 1];
  // Interpolate from the nearer end so that t = 0 and t = 1 return the values exactly.
  return t < 0.5 ? a + (b - a) * t : b - (b - a) * (1.0 - t);
}

void check_q(double q) {
  if (!(q >= 0.0 && q <= 100.0)) throw std::invalid_argument("percentile outside 0..100");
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

double median(std::span<const double> values) { return percentile(values, 50.0); }

double percentile(std::span<const double> values, double q) {
  const double qs[1] = {q};
  return percentiles(values, qs)[0];
}

std::vector<double> percentiles(std::span<const double> values, std::span<const double> qs) {
  for (double q : qs) check_q(q);
  if (values.empty() || has_nan(values)) return std::vector<double>(qs.size(), kNaN);
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> out;
  out.reserve(qs.size());
  for (double q : qs) out.push_back(interpolate_sorted(sorted, q / 100.0));
  return out;
}

std::vector<double> percentile_rank(std::span<const double> values) {
  std::vector<double> out(values.size(), kNaN);
  std::vector<std::size_t> order;
  order.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isnan(values[i])) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  const double count = static_cast<double>(order.size());
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first;
    while (last + 1 < order.size() && values[order[last + 1]] == values[order[first]]) ++last;
    // Positions first..last hold ranks first+1..last+1; every tie gets their mean.
    const double rank = (static_cast<double>(first + last) / 2.0 + 1.0) / count;
    for (std::size_t j = first; j <= last; ++j) out[order[j]] = rank;
    first = last + 1;
  }
  return out;
}

}  // namespace hv::ml
