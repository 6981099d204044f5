#pragma once
// Descriptive statistics over spans of doubles. Empty input gives NaN; any NaN in the input of
// mean, stdev, median or percentile gives NaN (as NumPy does).
#include <span>
#include <vector>

namespace hv::ml {

double mean(std::span<const double> values);
// Population standard deviation (divisor n).
double pstdev(std::span<const double> values);
// Median: the mean of the two middle values for an even count.
double median(std::span<const double> values);
// Percentile q in [0, 100] with linear interpolation between the sorted values: the value at
// position (m - 1) * q / 100, counted from 0, for m values.
double percentile(std::span<const double> values, double q);
// Several percentiles from one copy of the values.
std::vector<double> percentiles(std::span<const double> values, std::span<const double> qs);
// The median followed by the percentiles qs, each as median and percentiles give it, from one
// selection of the order statistics they read.
std::vector<double> median_and_percentiles(std::span<const double> values, std::span<const double> qs);
// Percentile ranks in (0, 1]: ascending ranks from 1, ties receive the mean of the ranks they
// span, divided by the number of non-NaN values. NaN values keep NaN.
std::vector<double> percentile_rank(std::span<const double> values);

}  // namespace hv::ml
