#pragma once
// A dense row-major matrix of doubles: the data layout every ml kernel works on.
#include <cstddef>
#include <span>
#include <vector>

namespace hv::ml {

struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> data;  // rows * cols values, row after row

  static Matrix zeros(std::size_t rows, std::size_t cols) {
    return Matrix{rows, cols, std::vector<double>(rows * cols, 0.0)};
  }
  double& operator()(std::size_t r, std::size_t c) { return data[r * cols + c]; }
  double operator()(std::size_t r, std::size_t c) const { return data[r * cols + c]; }
  std::span<double> row(std::size_t r) { return {data.data() + r * cols, cols}; }
  std::span<const double> row(std::size_t r) const { return {data.data() + r * cols, cols}; }
};

// Copies the given rows (in the given order) into a new matrix.
Matrix take_rows(const Matrix& x, std::span<const std::size_t> rows);
// The values of a column at the given rows, in the given order.
std::vector<double> take_rows(std::span<const double> column, std::span<const std::size_t> rows);

}  // namespace hv::ml
